#include "wire_typescript.hpp"

#include <algorithm>

#include "app/collage/collage_records.hpp"
#include "app/mosaic/mosaic_records.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/folders/folder_records.hpp"
#include "app/export/export_records.hpp"
#include "app/import/import_records.hpp"
#include "app/activity/activity_json.hpp"
#include "app/people/people_records.hpp"
#include "app/mail/mail_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/undo/undo_listener.hpp"
#include "app/windows/window_menu_commands.hpp"

namespace moxel::wire {

using namespace app;

namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// A union of names, one to a line; `never` when there is none.
std::string name_union(const std::vector<std::string_view>& names) {
  if (names.empty()) return " never;\n";
  std::string text;
  for (std::string_view name : names) text += "\n  | " + quoted(name);
  return text + ";\n";
}

}  // namespace

const std::vector<EventWire>& declared_events() {
  static const std::vector<EventWire> kEvents = [] {
    std::vector<EventWire> events = {
        // clang-format off
        event_wire(kImportScanEvent),
        event_wire(kImportScanDoneEvent),
        event_wire(kImportExtractEvent),
        event_wire(kImportExtractDoneEvent),
        event_wire(kImportProgressEvent),
        event_wire(kImportDoneEvent),
        event_wire(kScanErrorEvent),
        event_wire(kScanDoneEvent),
        event_wire(kMosaicIndexEvent),
        event_wire(kMosaicBuildEvent),
        event_wire(kFindProgressEvent),
        event_wire(kMailProgressEvent),
        event_wire(kFrameSavedEvent),
        event_wire(kShowFrameEvent),
        event_wire(kScanProgressEvent),
        event_wire(kUndoEvent),
        event_wire(kSuggestionLookingEvent),
        event_wire(kSuggestionFoundEvent),
        event_wire(kSuggestionCountEvent),
        event_wire(kSuggestionsDoneEvent),
        event_wire(kActivityEvent),
        event_wire(kNoticeEvent),
        event_wire(kNoticeClearEvent),
        event_wire(kAnalysisLatestEvent),
        event_wire(kAnalysisStatusEvent),
        event_wire(kPeopleStatusEvent),
        event_wire(kDuplicateStatusEvent),
        event_wire(kExportProgressEvent),
        event_wire(kExportDoneEvent),
        event_wire(kMasterCopyDoneEvent),
        event_wire(kMosaicPreviewEvent),
        event_wire(kShareLinkProgressEvent),
        event_wire(kOneDriveCodeEvent),
        event_wire(kOneDriveStateEvent),
        event_wire(kMenuChosenEvent),
        // clang-format on
    };
    auto place = [](const EventWire& e) { return std::find(kEventNames.begin(), kEventNames.end(), e.name); };
    std::stable_sort(events.begin(), events.end(),
                     [&](const EventWire& a, const EventWire& b) { return place(a) < place(b); });
    return events;
  }();
  return kEvents;
}

std::string wire_typescript(std::vector<std::string>& faults) {
  TypeScriptTypes types;
  std::string commands, events;
  std::vector<std::string_view> undeclared_commands, undeclared_events;
  for (const CatalogueEntry& entry : dispatch::command_catalogue()) {
    if (!entry.wire) {
      undeclared_commands.push_back(entry.name);
      continue;
    }
    const std::string arguments = types.arguments_form(*entry.wire.arguments);
    const std::string answer = types.form_of(*entry.wire.answer);
    commands.append("  ")
        .append(entry.name)
        .append(": { args: ")
        .append(arguments)
        .append("; answer: ")
        .append(answer)
        .append(" };\n");
  }
  for (std::string_view name : kEventNames) {
    auto declared = std::find_if(declared_events().begin(), declared_events().end(),
                                 [&](const EventWire& e) { return e.name == name; });
    if (declared == declared_events().end()) undeclared_events.push_back(name);
    else
      events += "  " + quoted(name) + ": " +
                (declared->payload->kind == WireKind::Void ? "null" : types.form_of(*declared->payload)) + ";\n";
  }
  for (const EventWire& event : declared_events())
    if (!is_back_end_event(event.name))
      faults.push_back("declared event " + std::string(event.name) + " is not among the back end's events");
  faults.insert(faults.end(), types.faults().begin(), types.faults().end());

  std::string text =
      "// Generated from the back end's declarations of its commands, records and events by\n"
      "// moxel_print_wire_types (`make wire-types`); a test fails when it is not current. Do not edit.\n";
  for (const TypeScriptTypes::Interface& record : types.interfaces())
    text += "\nexport interface " + record.name + (record.extends.empty() ? "" : " extends " + record.extends) +
            " {\n" + record.body + "}\n";
  text += "\n/** The commands declared with their argument and answer records. */\n";
  text += "export interface DeclaredCommands {\n" + commands + "}\n";
  text += "\n/** The catalogue's other commands, whose bodies read their arguments themselves. */\n";
  text += "export type UndeclaredCommand =" + name_union(undeclared_commands);
  text += "\n/** The back end's events declared with their payloads. */\n";
  text += "export interface DeclaredEvents {\n" + events + "}\n";
  text += "\n/** The back end's other events. */\n";
  text += "export type UndeclaredEvent =" + name_union(undeclared_events);
  return text;
}

}  // namespace moxel::wire
