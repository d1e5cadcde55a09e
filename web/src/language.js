// KORVEN highlighting. The word lists come from the core's own tables (the build puts them in
// KORVEN_WORDS); the tokens follow the scanner: a token runs up to a blank, a tab, a line end or a
// comma, a double quote switches quoted text on and off (commas and blanks belong to it there),
// and a ";" starts a comment everywhere, inside quoted text as well: the text then goes on on the
// next line, up to the next double quote.
import { StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { Tag, tagHighlighter, tags as t } from "@lezer/highlight";

// A number starts with the digit 0 and has only upper-case hexadecimal digits after it.
const NUMBER = /^0[0-9A-F]*$/;

export const notHex = Tag.define();

export function korvenLanguage(words) {
  const mnemonics = new Set(words.mnemonics);
  const registers = new Set(words.registers);
  const keywords = new Set(words.keywords);
  const directives = new Set(words.directives);
  const data = new Set(["DB", "DW"]);

  function word(text, state) {
    const upper = text.toUpperCase();
    const named = state.dataName;
    state.dataName = false;
    if (mnemonics.has(upper)) return "mnemonic";
    if (directives.has(upper)) {
      state.dataName = data.has(upper);
      return "directive";
    }
    if (registers.has(upper)) return "register";
    if (keywords.has(upper)) return "keyword";
    if (text[0] === "0") return NUMBER.test(text) ? "number" : "notHex";
    if (named) return "dataName";
    if (text.length > 1 && text.endsWith(":")) return "label";
    return "name";
  }

  return StreamLanguage.define({
    name: "korven",
    startState: () => ({ quoted: false, dataName: false }),
    copyState: (s) => ({ ...s }),
    token(stream, state) {
      if (state.quoted) {
        // Quoted text runs to the closing quote; a ";" cuts the rest of the line out of it.
        while (!stream.eol()) {
          const c = stream.peek();
          if (c === ";") break;
          stream.next();
          if (c === '"') {
            state.quoted = false;
            break;
          }
        }
        if (stream.pos === stream.start) {
          stream.skipToEnd();
          return "comment";
        }
        return "string";
      }
      if (stream.eatSpace() || stream.eat(",")) return null;
      const c = stream.peek();
      if (c === ";") {
        stream.skipToEnd();
        return "comment";
      }
      if (c === '"') {
        stream.next();
        state.quoted = true;
        state.dataName = false;
        return "string";
      }
      if (c === "[" || c === "]" || c === "+") {
        stream.next();
        return "bracket";
      }
      stream.eatWhile((ch) => !/[\s,;"[\]+]/.test(ch));
      return word(stream.current(), state);
    },
    tokenTable: {
      mnemonic: t.keyword,
      directive: t.definitionKeyword,
      register: t.special(t.variableName),
      keyword: t.modifier,
      number: t.number,
      notHex: notHex,
      label: t.labelName,
      dataName: t.definition(t.variableName),
      name: t.variableName,
      string: t.string,
      comment: t.lineComment,
      bracket: t.squareBracket,
    },
    languageData: { commentTokens: { line: ";" } },
  });
}

// Each kind of token gets a class of its own (kv-mnemonic, kv-register, ...); style.css colours
// them.
export const korvenHighlight = syntaxHighlighting(
  tagHighlighter([
    { tag: t.keyword, class: "kv-mnemonic" },
    { tag: t.definitionKeyword, class: "kv-directive" },
    { tag: t.special(t.variableName), class: "kv-register" },
    { tag: t.modifier, class: "kv-keyword" },
    { tag: t.number, class: "kv-number" },
    { tag: notHex, class: "kv-not-hex" },
    { tag: t.labelName, class: "kv-label" },
    { tag: t.definition(t.variableName), class: "kv-variable" },
    { tag: t.variableName, class: "kv-name" },
    { tag: t.string, class: "kv-string" },
    { tag: t.lineComment, class: "kv-comment" },
    { tag: t.squareBracket, class: "kv-bracket" },
  ]),
);
