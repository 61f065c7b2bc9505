#include "app/qt/x11_input_drop.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kavrel {

namespace {

constexpr std::string_view mark_name = "KAVREL_INPUT_MARK";
constexpr std::string_view input_extension_name = "XInputExtension";

// XInput 2 event types that carry input: key press and release, button
// press and release, motion; touch begin, update and end; and their raw
// forms, which go to the root window.
bool is_input_extension_event(std::uint16_t type) {
  return (type >= 2 && type <= 6) || (type >= 13 && type <= 20) || (type >= 22 && type <= 24);
}

template <typename Reply>
struct reply_deleter {
  void operator()(Reply* reply) const { std::free(reply); }
};

}  // namespace

std::unique_ptr<x11_input_drop> x11_input_drop::for_window(QWidget& window) {
  const auto* application = qGuiApp;
  if (!application) return nullptr;
  const auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return nullptr;
  return std::make_unique<x11_input_drop>(x11->connection(),
                                          static_cast<std::uint32_t>(window.winId()));
}

x11_input_drop::x11_input_drop(xcb_connection_t* connection, std::uint32_t window)
    : connection_(connection), window_(window) {
  const auto atom_cookie = xcb_intern_atom(connection_, 0, mark_name.size(), mark_name.data());
  const auto extension_cookie =
      xcb_query_extension(connection_, input_extension_name.size(), input_extension_name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, reply_deleter<xcb_intern_atom_reply_t>> atom(
      xcb_intern_atom_reply(connection_, atom_cookie, nullptr));
  const std::unique_ptr<xcb_query_extension_reply_t, reply_deleter<xcb_query_extension_reply_t>>
      extension(xcb_query_extension_reply(connection_, extension_cookie, nullptr));
  if (atom) mark_type_ = atom->atom;
  if (extension && extension->present) input_extension_ = extension->major_opcode;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

x11_input_drop::~x11_input_drop() {
  if (auto* application = QCoreApplication::instance())
    application->removeNativeEventFilter(this);
}

void x11_input_drop::drop_until_now() {
  if (mark_type_ == 0) return;  // the server gave no name for the mark
  xcb_client_message_event_t mark{};
  mark.response_type = XCB_CLIENT_MESSAGE;
  mark.format = 32;
  mark.window = window_;
  mark.type = mark_type_;
  mark.data.data32[0] = ++marks_sent_;
  // With no event mask the server sends the mark to the client that made
  // the window: this program.
  const auto sent = xcb_send_event_checked(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&mark));
  // Waiting for the server to have taken the mark makes "now" the moment it
  // did: input the server gets after that is taken, however soon.
  if (xcb_generic_error_t* error = xcb_request_check(connection_, sent)) {
    std::free(error);
    return;  // no mark on its way: nothing to wait for
  }
  awaited_mark_ = marks_sent_;
}

bool x11_input_drop::is_input(const void* message) const {
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
      return true;
    case XCB_GE_GENERIC: {
      const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
      return input_extension_ != 0 && generic->extension == input_extension_ &&
             is_input_extension_event(generic->event_type);
    }
    default:
      return false;
  }
}

bool x11_input_drop::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
    const auto* client_message = static_cast<const xcb_client_message_event_t*>(message);
    if (mark_type_ == 0 || client_message->type != mark_type_) return false;
    if (client_message->data.data32[0] == awaited_mark_) awaited_mark_ = 0;
    return true;  // the mark is this filter's own
  }
  return awaited_mark_ != 0 && is_input(message);
}

}  // namespace kavrel
