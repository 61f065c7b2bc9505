#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace kavrel {

// Drops, on X11, the keyboard and mouse input that the X server has queued for
// the program up to a moment. At that moment a mark is sent to the window
// through the server; the server passes on all it queued before the mark
// first, so every input event that arrives before the mark comes back is
// older than the moment, and is dropped as it arrives, however long it took
// to arrive. Input after the mark is taken as usual.
class x11_input_drop : public QAbstractNativeEventFilter {
 public:
  // Nothing when the program does not run on X11.
  static std::unique_ptr<x11_input_drop> for_window(QWidget& window);

  x11_input_drop(xcb_connection_t* connection, std::uint32_t window);
  ~x11_input_drop() override;
  x11_input_drop(const x11_input_drop&) = delete;
  x11_input_drop& operator=(const x11_input_drop&) = delete;

  // Drops the input queued until now, from here on until the mark is back.
  void drop_until_now();

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  bool is_input(const void* event) const;

  xcb_connection_t* connection_;
  std::uint32_t window_;
  std::uint32_t mark_type_ = 0;         // the atom that names the mark
  std::uint8_t input_extension_ = 0;    // XInput's major opcode, 0 when absent
  std::uint32_t marks_sent_ = 0;
  std::uint32_t awaited_mark_ = 0;      // 0 when no mark is on its way
};

}  // namespace kavrel
