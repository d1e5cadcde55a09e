// The label table: code labels and DB/DW variables share it, and lookups find the first
// definition of a name.
#include "assembler.h"

namespace korven {

// START: enters START in pass 1 with the address of what follows. Passes 2 and 3 keep the pass-1
// address, but count the definition, so that they know which names are still ahead.
void Assembler::label_definition() {
  const std::string_view name = std::string_view(str1).substr(0, str1.size() - 1);
  const uint32_t entry =
      pass == 1 ? labels.append(name, address, definitions) : Observer::kNotLookedUp;
  ++definitions;
  if (observer) observer->defined(now(), name, address, false, entry);
}

// A variable follows the addresses of pass 2, which are the ones pass 3 writes with.
void Assembler::define_variable() {
  uint32_t entry = Observer::kNotLookedUp;
  if (pass == 1) {
    const size_t entries = labels.size();
    entry = labels.append(str1, address, definitions);
    // A name defined before: pass 2 moves it here, so this statement runs again in pass 2.
    if (entry != LabelTable::kMissing) noted |= labels.size() == entries;
  } else if (pass == 2) {
    entry = labels.find(str1);
    if (entry != LabelTable::kMissing) {
      Label& label = labels[entry];
      if (label.address != address) {
        // A statement before this one read the old address, or may have in a statement pass 2
        // left out; pass 3 would read the new one.
        if (label.read || left_out) diverged = true;
        moved = true;
      }
      label.address = address;
    }
  }
  ++definitions;
  if (observer) observer->defined(now(), str1, address, true, entry);
}

bool Assembler::resolve(std::string_view name, uint16_t& value) {
  From& from = &value == &num2 ? num2_from : num_from;
  if (uint32_t entry = labels.find(name); entry != LabelTable::kMissing) {
    Label& label = labels[entry];
    label.read |= pass == 2;
    value = label.address;
    from = From::kSet;
    return true;
  }
  if (observer) observer->saw(now(), Observer::Seen::kMissingName, name, token_line);
  err(6);
  if (pass == 2) {
    diverged = true;  // pass 3 writes the statement with the value 0
    return false;
  }
  value = 0;  // passes 1 and 3 keep the statement's length as if the name were there
  from = From::kSet;
  return true;
}

}  // namespace korven
