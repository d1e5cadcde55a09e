// The label table: code labels and DB/DW variables share it, and lookups find the first
// definition of a name.
#include "assembler.h"

namespace korven {

const Label* Assembler::find(std::string_view name) const {
  auto it = label_index.find(name);
  return it == label_index.end() ? nullptr : &labels[it->second];
}

// A name that is defined again keeps its first entry: the later ones would never be found.
void Assembler::append(std::string_view name, uint16_t value) {
  auto [it, inserted] = label_index.try_emplace(std::string(name), uint32_t(labels.size()));
  if (inserted) labels.push_back(Label{value, definitions});
}

// START: enters START in pass 1 with the address of what follows. Passes 2 and 3 keep the pass-1
// address, but count the definition, so that they know which names are still ahead.
void Assembler::label_definition() {
  if (pass == 1) append(std::string_view(str1).substr(0, str1.size() - 1), address);
  ++definitions;
}

// A variable follows the addresses of pass 2, which are the ones pass 3 writes with.
void Assembler::define_variable() {
  if (pass == 1) {
    append(str1, address);
  } else if (pass == 2) {
    auto it = label_index.find(std::string_view(str1));
    if (it != label_index.end()) labels[it->second].address = address;
  }
  ++definitions;
}

bool Assembler::resolve(const std::string& name, uint16_t& value) {
  if (const Label* label = find(name)) {
    value = label->address;
    return true;
  }
  err(6);
  if (pass == 2) return false;
  value = 0;  // passes 1 and 3 keep the statement's length as if the name were there
  return true;
}

}  // namespace korven
