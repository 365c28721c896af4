// Printing the page a window shows: the system print dialog of the window's web view.
#pragma once

#include <memory>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

inline constexpr const char* kNoWindowToPrint = "There is no window to print from: Moxel runs without one.";

class PagePrinter {
 public:
  virtual ~PagePrinter() = default;
  // Opens the print dialog for the page; answers once the dialog is open. Event-loop thread only.
  virtual core::Status print_page() = 0;
};

// WebKitGTK's print operation on the web view of the program's window, where there is a display
// and a window; otherwise it answers that there is no window to print from.
std::shared_ptr<PagePrinter> make_webview_printer();

// Records {"facility":"print","call":"print_page"} and answers nothing.
class RecordingPagePrinter final : public PagePrinter {
 public:
  explicit RecordingPagePrinter(std::shared_ptr<StandinLog> log) : log_(std::move(log)) {}
  core::Status print_page() override;

 private:
  std::shared_ptr<StandinLog> log_;
};

// The stand-in when this run's MOXEL_STANDINS names "print", else the web view's printer.
std::shared_ptr<PagePrinter> make_page_printer(std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
