// Printing the page a window shows: the system print dialog of the window's web view.
#pragma once

#include <memory>

#include "core/core_error.hpp"

namespace moxel::platform {

inline constexpr const char* kNoWindowToPrint = "There is no window to print from: Moxel runs without one.";

class PagePrinter {
 public:
  virtual ~PagePrinter() = default;
  // Opens the print dialog for the page; answers once the dialog is open. Event-loop thread only.
  virtual core::Status print_page() = 0;
};

// WebKitGTK's print operation on the web view of the program's window, where there is a display
// and a window; otherwise a printer that answers that there is no window to print from.
std::shared_ptr<PagePrinter> make_page_printer();

// A stand-in that counts the calls and answers nothing, for tests.
class RecordingPagePrinter final : public PagePrinter {
 public:
  core::Status print_page() override {
    ++calls;
    return {};
  }
  int calls = 0;
};

}  // namespace moxel::platform
