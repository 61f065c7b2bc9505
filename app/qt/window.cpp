#include "app/qt/window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include "app/commands.h"
#include "app/error_report.h"
#include "app/qt/controls.h"
#include "app/qt/queued_input.h"
#include "app/qt/ranking_section.h"

namespace kavrel {

namespace {

constexpr int window_width = 750;
constexpr int window_height = 350;
constexpr int entry_characters = 12;

void add_notice(QWidget& window) {
  QLabel* notice =
      add_label(window, "notice", "下载过程中，此页面会未响应，下载完就好啦！", 300, 275);
  QPalette palette = notice->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  notice->setPalette(palette);
}

void add_single_video_section(QWidget& window, const window_commands& commands) {
  add_label(window, "av_label", "下载指定av号视频(输入数字即可)", 5, 230);

  auto* entry = place(new QLineEdit(&window), "av_entry", 5, 279);
  // As wide as twelve digits, plus the frame and the line edit's own margin.
  const QFontMetrics metrics(entry->font());
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  constexpr int inner_margin = 2;
  entry->resize(
      metrics.horizontalAdvance(QLatin1Char('0')) * entry_characters + 2 * (frame + inner_margin),
      entry->sizeHint().height());

  auto* button = place(new QPushButton("下载！", &window), "av_button", 172, 270);
  QObject::connect(button, &QPushButton::clicked, [entry, single_video = commands.single_video] {
    // The entry text goes on exactly as typed.
    const std::string av = entry->text().toStdString();
    run_command([&] { single_video(av); });
  });
}

}  // namespace

window_commands real_commands() {
  return {.single_video = method_av, .ranking = method_rank};
}

QFont control_font() {
  QFont font;
  // The first is the font the texts were laid out in; the others stand in for
  // it where it is not installed and still show Chinese.
  font.setFamilies({"微软雅黑", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
  font.setPointSize(15);
  return font;
}

std::unique_ptr<QWidget> build_window(window_commands commands) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Kavrel");
  window->resize(window_width, window_height);
  add_notice(*window);
  add_ranking_section(*window, commands);
  add_single_video_section(*window, commands);
  return window;
}

int gui(int argc, char** argv) {
  QApplication application(argc, argv);
  const auto window = build_window(real_commands());
  window->show();
  return QApplication::exec();
}

}  // namespace kavrel
