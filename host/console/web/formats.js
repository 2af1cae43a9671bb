// How the console shows a word and reads one back: a register as
// unsigned, signed, hex or binary, or two registers read as one float32,
// int32 or uint32 in either word order. A bit (coils, discrete inputs) is
// 0 or 1 whatever the format.

export const FORMATS = [
  { id: "unsigned", label: "Unsigned", words: 1 },
  { id: "signed", label: "Signed", words: 1 },
  { id: "hex", label: "Hex", words: 1 },
  { id: "binary", label: "Binary", words: 1 },
  { id: "float32", label: "Float32", words: 2 },
  { id: "int32", label: "Int32", words: 2 },
  { id: "uint32", label: "Uint32", words: 2 },
];

// "big": the first register holds the high word; "little": the low one.
export const WORD_ORDERS = ["big", "little"];

export function wordsPerValue(format) {
  const known = FORMATS.find((f) => f.id === format);
  return known ? known.words : 1;
}

export function isBitTable(table) {
  return table === "coils" || table === "discrete-inputs";
}

// The 32-bit pattern of two registers, as an unsigned number.
function joinWords(first, second, order) {
  const [high, low] = order === "little" ? [second, first] : [first, second];
  return high * 65536 + low;
}

function splitWords(value32, order) {
  const high = Math.floor(value32 / 65536) & 0xffff;
  const low = value32 & 0xffff;
  return order === "little" ? [low, high] : [high, low];
}

function bitsToFloat(value32) {
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, value32);
  return view.getFloat32(0);
}

function floatToBits(number) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, number);
  return view.getUint32(0);
}

// The number that words (one, or two for a pair format) stand for.
export function numberOf(words, format, order) {
  const [first = 0, second = 0] = words;
  switch (format) {
    case "signed":
      return first >= 0x8000 ? first - 0x10000 : first;
    case "float32":
      return bitsToFloat(joinWords(first, second, order));
    case "int32":
      return joinWords(first, second, order) | 0;
    case "uint32":
      return joinWords(first, second, order);
    default:
      return first;
  }
}

// The text of words in format, as the grid shows it.
export function formatWords(words, format, order) {
  const value = words[0] ?? 0;
  switch (format) {
    case "hex":
      return "0x" + value.toString(16).toUpperCase().padStart(4, "0");
    case "binary": {
      const bits = value.toString(2).padStart(16, "0");
      return bits.replace(/(....)(?=.)/g, "$1\u2009");
    }
    case "float32": {
      const number = numberOf(words, format, order);
      if (!Number.isFinite(number)) return String(number);
      // Float32 carries about 7 significant digits.
      return String(Number(number.toPrecision(7)));
    }
    default:
      return String(numberOf(words, format, order));
  }
}

// An integer from text in decimal, or with 0x or 0b in hex or binary.
function parseInteger(text, base) {
  let digits = text.trim().replace(/[_\s\u2009]/g, "");
  let sign = 1;
  if (digits.startsWith("-")) {
    sign = -1;
    digits = digits.slice(1);
  } else if (digits.startsWith("+")) {
    digits = digits.slice(1);
  }
  if (/^0x/i.test(digits)) {
    base = 16;
    digits = digits.slice(2);
  } else if (/^0b/i.test(digits)) {
    base = 2;
    digits = digits.slice(2);
  }
  const pattern = { 2: /^[01]+$/, 10: /^[0-9]+$/, 16: /^[0-9a-f]+$/i }[base];
  if (!pattern.test(digits)) throw new Error(`"${text.trim()}" is not a number`);
  return sign * parseInt(digits, base);
}

function inRange(value, min, max, text) {
  if (value < min || value > max) {
    throw new Error(`${text.trim()} is out of range (${min} to ${max})`);
  }
  return value;
}

// The words that text stands for in format: one, or two for a pair format;
// an Error that says what is wrong with it otherwise. A bit is 0 or 1.
export function parseValue(text, format, order, bits = false) {
  if (bits) {
    const value = parseInteger(text, 10);
    return [inRange(value, 0, 1, text)];
  }
  switch (format) {
    case "hex":
      return [inRange(parseInteger(text, 16), 0, 0xffff, text)];
    case "binary":
      return [inRange(parseInteger(text, 2), 0, 0xffff, text)];
    case "signed": {
      const value = inRange(parseInteger(text, 10), -0x8000, 0xffff, text);
      return [value < 0 ? value + 0x10000 : value];
    }
    case "float32": {
      const trimmed = text.trim();
      const number = Number(trimmed);
      if (trimmed === "" || (Number.isNaN(number) && trimmed !== "NaN")) {
        throw new Error(`"${trimmed}" is not a number`);
      }
      return splitWords(floatToBits(number), order);
    }
    case "int32": {
      const value = inRange(parseInteger(text, 10), -0x80000000, 0xffffffff, text);
      return splitWords(value < 0 ? value + 0x100000000 : value, order);
    }
    case "uint32":
      return splitWords(inRange(parseInteger(text, 10), 0, 0xffffffff, text), order);
    default:
      return [inRange(parseInteger(text, 10), 0, 0xffff, text)];
  }
}

// The words of a list of values separated by commas or white space.
export function parseValues(text, format, order, bits = false) {
  const items = text.split(/[\s,;]+/).filter((item) => item !== "");
  if (items.length === 0) throw new Error("no values given");
  return items.flatMap((item) => parseValue(item, format, order, bits));
}

// An address of 0 to 2^32 - 1, in decimal or with 0x.
export function parseAddress(text) {
  const value = parseInteger(String(text), 10);
  return inRange(value, 0, 0xffffffff, String(text));
}
