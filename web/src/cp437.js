// The upper half of code page 437, the characters a DOS screen shows for the bytes 80h to FFh,
// so that the console shows a program's output as DOS would.
const UPPER =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" +
  "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

export function decodeCp437(bytes) {
  let text = "";
  for (const b of bytes) text += b < 0x80 ? String.fromCharCode(b) : UPPER[b - 0x80];
  return text;
}
