// Checks of one form item, as the server's form describes them: required, numbers with
// their range, patterns and the characters a mask allows, and the choices of a list.
// They mirror the server's own checks, which decide; here they only help the operator.

function patterns(item) {
  if (!item.pattern) return [];
  return Array.isArray(item.pattern) ? item.pattern : [item.pattern];
}

function numberRule(item) {
  if (item.numeric === true) return { whole: true };
  if (item.numeric && typeof item.numeric === "object") {
    const rule = item.numeric;
    // "negative" only widens the range of a whole number down to its minimum.
    return { whole: !rule.decimal || rule.negative === true, min: rule.min, max: rule.max };
  }
  return null;
}

// The text a value has in the input.
export function valueText(value) {
  if (value === null || value === undefined) return "";
  return String(value);
}

// "" when the text passes; else why not.
export function checkItem(item, text) {
  if (item.xtype === "checkbox") return "";
  if (text === "") {
    if (!item.required) return "";
    const range = numberRule(item);
    return range && range.min !== undefined && range.max !== undefined && range.min !== range.max
      ? `A value is needed. Allowed from ${range.min} to ${range.max}.`
      : "A value is needed.";
  }
  if (Array.isArray(item.mask))
    for (const mask of item.mask) {
      let allowed;
      try {
        allowed = new RegExp("^(?:" + mask + ")$");
      } catch {
        continue;
      }
      for (const ch of text) if (!allowed.test(ch)) return `The character "${ch}" is not allowed here.`;
    }
  const rule = numberRule(item);
  if (rule) {
    const form = rule.whole ? /^-?\d+$/ : /^\d+(\.\d+)?$/;
    if (!form.test(text)) return rule.whole ? "A whole number is needed." : "A number is needed (digits, a point for decimals).";
    const number = Number(text);
    if (rule.min !== undefined && rule.max !== undefined && rule.min !== rule.max && (number < rule.min || number > rule.max))
      return `Allowed from ${rule.min} to ${rule.max}.`;
  }
  for (const pattern of patterns(item)) {
    let regex;
    try {
      regex = new RegExp(pattern);
    } catch {
      continue;
    }
    if (!regex.test(text)) return item.errorText ? `Not valid here; allowed: ${item.errorText}.` : "Not in the expected form.";
  }
  if ((item.xtype === "select" || item.xtype === "radio") && Array.isArray(item.data))
    if (!item.data.some((option) => Array.isArray(option) && String(option[0]) === text)) return "Choose one of the list.";
  return "";
}

// The JSON value to post for the text of an item.
export function postedValue(item, text, checked) {
  if (item.xtype === "checkbox") return Boolean(checked);
  const rule = numberRule(item);
  const whole = (rule && rule.whole) || ((item.xtype === "select" || item.xtype === "radio") && item.numeric === true);
  if (whole && /^-?\d+$/.test(text)) return Number(text);
  if ((item.xtype === "select" || item.xtype === "radio") && Array.isArray(item.data)) {
    const option = item.data.find((o) => Array.isArray(o) && String(o[0]) === text);
    if (option) return option[0];
  }
  return text;
}
