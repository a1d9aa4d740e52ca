// The settings page, rendered from the form the server describes (tabs, one row of items
// each), with checks while typing and saving of the changed values only.
import { channel, getJson, sendJson, failureText } from "./api.js";
import { el, clear, setStatus } from "./dom.js";
import { checkItem, postedValue, valueText } from "./formcheck.js";

const CONFIG = "interface/config/";
const EVENT_DATA_CHANGED = 11;
// Groups the server titles by a stored name: the name the dashboard uses, and the section
// of 'Interface.Config' that holds their values, for those who edit the database.
const GROUP_NAMES = {
  ComServer: { name: "PMS link", section: "ComServer" },
  rBox: { name: "Connector", section: "Communicator" },
  "Function Server": { name: "Function server", section: "FunctionServer" },
};

function groupTitle(label) {
  const known = GROUP_NAMES[label];
  if (!known) return el("h3", { class: "form-label", text: label });
  return el("h3", { class: "form-label" }, known.name, " ",
    el("span", { class: "section", title: "section in 'Interface.Config'", text: known.section }));
}

function optionLabel(option) {
  return Array.isArray(option) ? String(option[1] ?? option[0]) : String(option);
}

// One form item: its input, its label and the line for its error. Returns the field record.
function buildField(item) {
  const id = "cfg-" + item.id;
  const errorId = id + "-error";
  const error = el("span", { class: "field-error", id: errorId, role: "alert" });
  const field = { item, error, initial: "", input: null, radios: null };
  let control;
  if (item.xtype === "checkbox") {
    field.input = el("input", { type: "checkbox", id, name: item.id });
    field.input.checked = Boolean(item.value);
    control = el("div", { class: "field check" }, field.input, el("label", { for: id, text: item.label }), error);
  } else if (item.xtype === "select") {
    field.input = el("select", { id, name: item.id, "aria-describedby": errorId });
    for (const option of item.data || [])
      field.input.append(el("option", { value: valueText(Array.isArray(option) ? option[0] : option), text: optionLabel(option) }));
    field.input.value = valueText(item.value);
    control = el("div", { class: "field" }, el("label", { for: id, text: item.label }), field.input, error);
  } else if (item.xtype === "radio") {
    const set = el("fieldset", { class: "field radio", id });
    set.append(el("legend", { text: item.label }));
    field.radios = [];
    (item.data || []).forEach((option, i) => {
      const value = valueText(Array.isArray(option) ? option[0] : option);
      const radio = el("input", { type: "radio", name: item.id, id: `${id}-${i}`, value });
      radio.checked = value === valueText(item.value);
      field.radios.push(radio);
      set.append(el("span", {}, radio, el("label", { for: `${id}-${i}`, text: optionLabel(option) })));
    });
    set.append(error);
    control = set;
  } else {
    const password = item.xtype === "textPwd";
    field.input = el("input", {
      id, name: item.id, type: password ? "password" : "text",
      placeholder: item.emptyText || undefined,
      required: item.required ? true : undefined,
      inputmode: item.numeric ? "decimal" : undefined,
      autocomplete: password ? "new-password" : "off",
      "aria-describedby": errorId,
    });
    field.input.value = valueText(item.value);
    control = el("div", { class: "field" }, el("label", { for: id, text: item.label }), field.input, error);
  }
  field.node = control;
  field.initial = currentText(field);
  field.initialChecked = field.input && field.input.type === "checkbox" ? field.input.checked : null;
  return field;
}

function currentText(field) {
  if (field.radios) return (field.radios.find((r) => r.checked) || { value: "" }).value;
  if (field.input.type === "checkbox") return field.input.checked ? "1" : "0";
  return field.input.value;
}

function changed(field) {
  return currentText(field) !== field.initial;
}

function validate(field) {
  const problem = checkItem(field.item, currentText(field));
  field.error.textContent = problem;
  const target = field.input || field.node;
  target.toggleAttribute("aria-invalid", Boolean(problem));
  if (problem) target.setAttribute("aria-invalid", "true");
  return !problem;
}

// On/off items name the items they enable ("data-x-enable").
function wireEnables(fields) {
  const byId = new Map(fields.map((f) => [f.item.id, f]));
  for (const field of fields) {
    const attr = (field.item.attr || []).find((a) => a && a["data-x-enable"]);
    if (!attr || !field.input || field.input.type !== "checkbox") continue;
    const targets = attr["data-x-enable"].split(" ").map((id) => byId.get(id)).filter(Boolean);
    const apply = () => {
      for (const target of targets) {
        if (target.input) target.input.disabled = !field.input.checked;
        for (const radio of target.radios || []) radio.disabled = !field.input.checked;
      }
    };
    field.input.addEventListener("change", apply);
    apply();
  }
}

function buildTab(tab, index, fields, shown) {
  const row = (tab.items && tab.items[0]) || { items: [], count: 1 };
  const columns = [];
  const count = Math.max(1, Number(row.count) || 1);
  for (let i = 0; i < count; i++) columns.push(el("div", { class: "column" }));
  for (const item of row.items || []) {
    const column = columns[Math.min(count, Math.max(1, Number(item.xrow) || 1)) - 1];
    if (item.xtype === "label") column.append(groupTitle(item.label));
    else if (item.xtype === "spacer") column.append(el("div", { class: "spacer" }));
    else if (item.id) {
      const field = buildField(item);
      fields.push(field);
      column.append(field.node);
    }
  }
  return el("div", { class: "tab-panel columns", role: "tabpanel", id: `tab-${index}`, "aria-labelledby": `tab-button-${index}`, hidden: index !== shown }, columns);
}

// The tabs with the one labelled "shownLabel" open (else the first); onSelect hears the
// label of each tab chosen.
function buildTabs(tabsObject, fields, shownLabel, onSelect) {
  const list = el("div", { class: "tabs", role: "tablist", "aria-label": "Settings" });
  const panels = [];
  const buttons = [];
  const tabs = tabsObject.items || [];
  const shown = Math.max(0, tabs.findIndex((tab) => tab.label === shownLabel));
  tabs.forEach((tab, index) => {
    const button = el("button", {
      type: "button", role: "tab", id: `tab-button-${index}`, "aria-controls": `tab-${index}`,
      "aria-selected": index === shown ? "true" : "false", tabindex: index === shown ? "0" : "-1", text: tab.label,
    });
    buttons.push(button);
    list.append(button);
    panels.push(buildTab(tab, index, fields, shown));
  });
  const select = (index) => {
    buttons.forEach((b, i) => {
      b.setAttribute("aria-selected", i === index ? "true" : "false");
      b.tabIndex = i === index ? 0 : -1;
      panels[i].hidden = i !== index;
    });
    buttons[index].focus();
    onSelect(tabs[index].label);
  };
  buttons.forEach((button, index) => {
    button.addEventListener("click", () => select(index));
    button.addEventListener("keydown", (e) => {
      if (e.key === "ArrowRight") select((index + 1) % buttons.length);
      else if (e.key === "ArrowLeft") select((index - 1 + buttons.length) % buttons.length);
    });
  });
  return [list, ...panels];
}

export function showSettings(page) {
  const status = el("p", { class: "status", role: "status", id: "settings-status", "aria-live": "polite" });
  const form = el("form", { id: "settings", novalidate: true });
  page.append(el("h1", { text: "Settings" }), form, status);
  let fields = [];
  // The open tab stays open when the form is read again (after a save or an undo).
  let shownTab = "";

  async function load(note = "") {
    setStatus(status, "Loading …");
    try {
      const answer = await getJson(CONFIG);
      const tabs = answer && answer.meta && answer.meta[0];
      if (!answer.success || !tabs) throw new Error(failureText(answer));
      fields = [];
      clear(form);
      form.append(...buildTabs(tabs, fields, shownTab, (label) => { shownTab = label; }));
      const save = el("button", { type: "submit", id: "save-settings", text: "Save" });
      const reset = el("button", { type: "button", text: "Undo changes", onclick: () => load() });
      form.append(el("div", { class: "buttons" }, save, reset));
      for (const field of fields) {
        const target = field.input || field.node;
        target.addEventListener("input", () => validate(field));
        target.addEventListener("change", () => validate(field));
      }
      wireEnables(fields);
      setStatus(status, note);
    } catch (failure) {
      setStatus(status, "The settings cannot be read: " + failure.message, "error");
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const dirty = fields.filter(changed);
    const bad = dirty.filter((f) => !validate(f));
    if (bad.length) {
      setStatus(status, `${bad.length} value(s) need correcting.`, "error");
      (bad[0].input || bad[0].radios[0]).focus();
      return;
    }
    if (!dirty.length) {
      setStatus(status, "Nothing changed.");
      return;
    }
    const data = dirty.map((f) => ({ [f.item.id]: postedValue(f.item, currentText(f), f.input && f.input.checked) }));
    setStatus(status, "Saving …");
    try {
      const answer = await sendJson("POST", CONFIG, { data });
      if (!answer.success) {
        const field = fields.find((f) => f.item.id === answer.item);
        if (field) field.error.textContent = answer.hint || "Refused.";
        setStatus(status, "Not saved: " + failureText(answer), "error");
        return;
      }
      await load("Saved.");
      setStatus(status, "Saved.", "ok");
    } catch (failure) {
      setStatus(status, "Not saved: " + failure.message, "error");
    }
  });

  const stop = channel.on((message) => {
    if (message.event === EVENT_DATA_CHANGED && Array.isArray(message.data) && !message.id)
      setStatus(status, "Another operator changed the settings. Undo changes to see the stored values.", "warn");
  });
  load();
  return stop;
}
