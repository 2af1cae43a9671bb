// The trends panel: registers (and bits) picked from the memory grid, each
// read once a second and at once when a write touches it, as a live chart
// of the last ten minutes.

import { readWords } from "./api.js";
import { LiveChart, seriesColor } from "./charts.js";
import { numberOf, wordsPerValue } from "./formats.js";
import { tableName } from "./memory.js";

const MAX_TRENDS = 8;
const KEPT_SECONDS = 600;
const $ = (id) => document.getElementById(id);

let trends = [];
let times = [];
let chart = null;
let sampling = false;
let sampleAgain = false;

function keyOf(trend) {
  return `${trend.unit}/${trend.table}/${trend.address}/${trend.format}/${trend.order}`;
}

function labelOf(trend) {
  const pair = wordsPerValue(trend.format) === 2 ? ` ${trend.format} ${trend.order}` : "";
  const signed = trend.format === "signed" ? " signed" : "";
  return `U${trend.unit} ${tableName(trend.table).toLowerCase()} ${trend.address}${pair}${signed}`;
}

function rebuildChart() {
  if (chart) chart.destroy();
  chart = null;
  $("trends-empty").hidden = trends.length > 0;
  $("trend-chart").hidden = trends.length === 0;
  if (trends.length === 0) return;
  chart = new LiveChart($("trend-chart"),
    trends.map((trend, i) => ({ label: labelOf(trend), stroke: seriesColor(i) })),
    { height: 210 });
  draw();
}

function draw() {
  if (chart) chart.setData([times, ...trends.map((trend) => trend.values)]);
}

function renderList() {
  const list = $("trend-list");
  list.replaceChildren();
  trends.forEach((trend, i) => {
    const item = document.createElement("li");
    const swatch = document.createElement("span");
    swatch.className = `swatch swatch-${i}`;
    const label = document.createElement("span");
    label.textContent = labelOf(trend);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "link";
    button.textContent = "Remove";
    button.setAttribute("aria-label", `Remove ${labelOf(trend)} from the trends`);
    button.addEventListener("click", () => {
      trends.splice(trends.indexOf(trend), 1);
      renderList();
      rebuildChart();
    });
    item.append(swatch, label, button);
    list.append(item);
  });
}

// Reads every trend once and adds the values at the time of now. Trends
// of a table near each other share one read.
async function sample() {
  if (trends.length === 0) return;
  if (sampling) {
    sampleAgain = true;
    return;
  }
  sampling = true;
  try {
    do {
      sampleAgain = false;
      const current = trends.slice();
      const readings = await Promise.all(current.map((trend) =>
        readWords(trend.unit, trend.table, trend.address, wordsPerValue(trend.format))
          .then((words) => numberOf(words, trend.format, trend.order), () => null)));
      if (current.length !== trends.length || current.some((t, i) => t !== trends[i])) continue;
      const now = Date.now() / 1000;
      times.push(now);
      current.forEach((trend, i) => trend.values.push(readings[i]));
      const oldest = now - KEPT_SECONDS;
      let drop = 0;
      while (drop < times.length && times[drop] < oldest) drop++;
      if (drop > 0) {
        times = times.slice(drop);
        for (const trend of trends) trend.values = trend.values.slice(drop);
      }
      draw();
    } while (sampleAgain);
  } finally {
    sampling = false;
  }
}

export function addTrend(pick) {
  const trend = { ...pick, values: times.map(() => null) };
  if (trends.some((t) => keyOf(t) === keyOf(trend))) return;
  if (trends.length >= MAX_TRENDS) {
    $("trends-message").textContent = `At most ${MAX_TRENDS} trends: remove one first.`;
    return;
  }
  $("trends-message").textContent = "";
  trends.push(trend);
  renderList();
  rebuildChart();
  sample();
}

export function trendTick() {
  sample();
}

// A write by any client: samples at once when it touches a trend.
export function trendChanged(change) {
  const end = change.address + Math.max(1, change.count);
  const touched = trends.some((trend) => trend.unit === change.unit && trend.table === change.table &&
    trend.address < end && trend.address + wordsPerValue(trend.format) > change.address);
  if (touched) sample();
}

export function initTrends() {
  renderList();
  rebuildChart();
}
