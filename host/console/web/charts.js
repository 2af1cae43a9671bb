// Live line charts over uPlot (loaded as the global uPlot by the page),
// in the page's colours, as wide as their box and redrawn when it changes.

const PALETTE = ["#2563eb", "#16a34a", "#d97706", "#9333ea", "#0891b2", "#db2777", "#65a30d", "#475569"];
const EXCEPTION_PALETTE = ["#dc2626", "#ea580c", "#b91c1c", "#c2410c"];

export function seriesColor(index, exception = false) {
  const palette = exception ? EXCEPTION_PALETTE : PALETTE;
  return palette[index % palette.length];
}

function themeColor(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// A chart in box of the given series ({label, stroke, dash}), x in seconds
// of the epoch; data as uPlot takes it: [xs, ys of each series...].
export class LiveChart {
  constructor(box, series, { height = 200, yLabel = "" } = {}) {
    this.box = box;
    this.height = height;
    const text = themeColor("--muted");
    const grid = themeColor("--grid");
    const axis = { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 } };
    this.plot = new uPlot({
      width: this.width(),
      height,
      series: [
        {},
        ...series.map((s) => ({
          label: s.label,
          stroke: s.stroke,
          dash: s.dash,
          width: 1.5,
          spanGaps: false,
          points: { show: false },
        })),
      ],
      axes: [axis, { ...axis, label: yLabel, size: 56 }],
      scales: { x: { time: true } },
      cursor: { drag: { x: false, y: false } },
      legend: { live: true },
    }, [[], ...series.map(() => [])], box);
    this.resizer = new ResizeObserver(() => this.plot.setSize({ width: this.width(), height: this.height }));
    this.resizer.observe(box);
  }

  width() {
    return Math.max(200, Math.floor(this.box.clientWidth));
  }

  setData(data) {
    this.plot.setData(data);
  }

  destroy() {
    this.resizer.disconnect();
    this.plot.destroy();
  }
}
