// The TypeScript form of the JSON the back end reads and writes, from the shapes its declarations
// carry (app/runtime/wire_types.hpp): the front end's types of arguments, answers and event payloads
// are generated from these forms.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/wire_types.hpp"

namespace moxel::wire {

// Gathers the interfaces of the declared records met while forms are asked for, each once.
class TypeScriptTypes {
 public:
  struct Interface {
    std::string name;
    std::string body;     // the lines between the braces
    std::string extends;  // the argument records whose keys it takes in, if any
  };

  std::string form_of(const app::WireType& type);
  template <class T>
  std::string form_of() {
    return form_of(app::kWireType<T>);
  }

  // The fields of an argument record as an object type: a std::optional field may be left out. A
  // declared record among them (put inline, or the record itself) is named, so that the commands
  // sharing a group of arguments share its type.
  std::string arguments_form(const app::WireType& args);
  template <class Args>
  std::string arguments_form() {
    return arguments_form(*app::argument_wire_type<Args>());
  }

  // In the order met, each record after the records its fields name.
  const std::vector<Interface>& interfaces() const { return interfaces_; }
  // "two records are named X": a name the front end could not tell apart.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  std::string record_form(const app::WireType& record);

  // An argument record's own keys ("key?: form") and the names of the declared records it takes in.
  struct ArgumentParts {
    std::vector<std::string> fields;
    std::vector<std::string> shared;
  };
  void add_argument_parts(const app::WireType& args, ArgumentParts& parts);
  std::string argument_record_form(const app::WireType& record);
  // Whether `name` is new, else a fault when another record (or the other form of it) took it. An
  // argument record's interface, whose keys may be left out, is another form than the record's answer.
  bool takes_name(const app::WireType& record, bool as_arguments);

  std::vector<Interface> interfaces_;
  std::map<std::string, std::pair<const app::WireType*, bool>, std::less<>> named_;  // name → record, form
  std::vector<std::string> faults_;
};

}  // namespace moxel::wire
