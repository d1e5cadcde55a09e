// What the debugger shows while the program is stopped: the registers and flags (those the last
// step changed marked), the stack from SS:SP, a memory view that follows DS:DX, DS:SI or ES:DI or
// an address typed in, with the map's names, and the disassembly around CS:IP.
const NAMES = ["AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI", "ES", "CS", "SS", "DS", "IP"];
const SHOWN = ["AX", "BX", "CX", "DX", "SI", "DI", "BP", "SP", "CS", "DS", "ES", "SS", "IP"];
const FLAGS = [
  ["O", 0x800, "overflow"], ["D", 0x400, "direction"], ["I", 0x200, "interrupts"], ["T", 0x100, "trap"],
  ["S", 0x80, "sign"], ["Z", 0x40, "zero"], ["A", 0x10, "auxiliary carry"], ["P", 0x4, "parity"],
  ["C", 0x1, "carry"],
];
const STACK_WORDS = 8;
const MEMORY_ROWS = 8;

const hex = (n, width) => n.toString(16).toUpperCase().padStart(width, "0");
const linear = (segment, offset) => (segment * 16 + offset) & 0xfffff;

// The names of a korven-list map: "AAAA  code  NAME" and "AAAA  data  NAME".
function mapNames(map) {
  const names = new Map();
  for (const m of map.matchAll(/^([0-9A-F]{4})  (?:code|data)  (\S+)$/gm)) {
    const address = Number.parseInt(m[1], 16);
    if (!names.has(address)) names.set(address, m[2]);
  }
  return names;
}

export class Debugger {
  constructor(elements) {
    this.e = elements;
    this.state = null;
    this.names = new Map();
    elements.follow.addEventListener("change", () => this.memory());
    elements.address.addEventListener("input", () => {
      elements.follow.value = "typed";
      this.memory();
    });
  }

  begin(state) {
    this.before = null;
    this.state = state;
  }

  show(state, map) {
    this.state = state;
    this.names = mapNames(map);
    this.registers();
    this.stack();
    this.memory();
    this.e.disassembly.textContent = state.disassembly;
  }

  reg(name) {
    return this.state.regs[NAMES.indexOf(name)];
  }

  registers() {
    const { regs, before } = this.state;
    const changed = (k) => before && before[k] !== regs[k];
    this.e.registers.replaceChildren(
      ...SHOWN.map((name) => {
        const k = NAMES.indexOf(name);
        const cell = document.createElement("span");
        cell.className = "register" + (changed(k) ? " changed" : "");
        cell.dataset.name = name;
        cell.textContent = `${name} ${hex(regs[k], 4)}`;
        if (changed(k)) cell.title = `changed by the last step, from ${hex(before[k], 4)}`;
        return cell;
      }),
    );
    const flags = regs[13];
    const old = before ? before[13] : flags;
    this.e.flags.replaceChildren(
      ...FLAGS.map(([letter, bit, name]) => {
        const cell = document.createElement("span");
        const on = (flags & bit) !== 0;
        cell.className = `flag ${on ? "on" : "off"}` + ((old ^ flags) & bit ? " changed" : "");
        cell.dataset.flag = letter;
        cell.textContent = letter;
        cell.title = `${name} ${on ? "set" : "clear"}`;
        cell.setAttribute("aria-label", `${letter} ${on ? 1 : 0}`);
        return cell;
      }),
    );
  }

  stack() {
    const ss = this.reg("SS");
    const sp = this.reg("SP");
    const lines = [];
    for (let k = 0; k < STACK_WORDS; k++) {
      const offset = (sp + 2 * k) & 0xffff;
      const m = this.state.memory;
      const word = m[linear(ss, offset)] | (m[linear(ss, (offset + 1) & 0xffff)] << 8);
      lines.push(`${hex(ss, 4)}:${hex(offset, 4)}  ${hex(word, 4)}${k === 0 ? "  <- SS:SP" : ""}`);
    }
    this.e.stack.textContent = lines.join("\n");
  }

  // The address the memory view starts at: a register pair, or what was typed (SEG:OFF, an
  // offset in DS, or a name of the map).
  where() {
    const follow = this.e.follow.value;
    if (follow !== "typed") {
      const [segment, offset] = follow.split(":");
      return [this.reg(segment), this.reg(offset)];
    }
    const typed = this.e.address.value.trim().toUpperCase();
    const pair = typed.match(/^([0-9A-F]{1,4}):([0-9A-F]{1,4})$/);
    if (pair) return [Number.parseInt(pair[1], 16), Number.parseInt(pair[2], 16)];
    if (/^[0-9A-F]{1,4}$/.test(typed)) return [this.reg("DS"), Number.parseInt(typed, 16)];
    for (const [address, name] of this.names) if (name === typed) return [this.reg("DS"), address];
    return [this.reg("DS"), this.reg("DX")];
  }

  memory() {
    if (!this.state) return;
    const [segment, start] = this.where();
    const m = this.state.memory;
    const inProgram = segment === this.reg("CS");
    const lines = [];
    for (let row = 0; row < MEMORY_ROWS; row++) {
      const offset = (start + row * 16) & 0xffff;
      const bytes = [];
      let text = "";
      const names = [];
      for (let k = 0; k < 16; k++) {
        const at = (offset + k) & 0xffff;
        const b = m[linear(segment, at)];
        bytes.push(hex(b, 2));
        text += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".";
        if (inProgram && this.names.has(at)) names.push(`${hex(at, 4)} ${this.names.get(at)}`);
      }
      lines.push(`${hex(segment, 4)}:${hex(offset, 4)}  ${bytes.join(" ")}  |${text}|${names.length ? "  " + names.join(", ") : ""}`);
    }
    this.e.memory.textContent = lines.join("\n");
  }
}
