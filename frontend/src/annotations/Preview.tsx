// The live preview of the gesture in progress; never hit by the pointer.
import type { Point, Tool } from "../stores/annotations";
import { useAnnotationStore } from "../stores/annotations";
import { useShapeLibrary } from "../stores/shapes";
import { t } from "../i18n";
import { boxOf } from "./geometry";

const CHROME = "hsl(213, 94%, 62%)";

export function Preview(p: {
  tool: Tool;
  drag: { start: Point; cur: Point } | null;
  stroke: Point[] | null;
  corners: Point[];
  pointer: Point | null;
  W: number;
  H: number;
}) {
  const color = useAnnotationStore((s) => s.activeColor);
  const sw = useAnnotationStore((s) => s.activeStrokeWidth);
  const shapeOutline = useShapeLibrary((s) => s.getActiveDef()?.points);
  const { W, H } = p;
  const xy = (q: Point) => `${q.x * W},${q.y * H}`;

  if (p.stroke) {
    if (p.stroke.length < 2) return null;
    return <polyline points={p.stroke.map(xy).join(" ")} fill="none" stroke={color} strokeWidth={sw} strokeLinecap="round" strokeLinejoin="round" data-testid="preview" />;
  }
  if (p.corners.length > 0) {
    const last = p.corners[p.corners.length - 1];
    const path = p.corners.map(xy).join(" ");
    return (
      <g data-testid="preview">
        <polyline points={path} fill="none" stroke="#fff" strokeOpacity={0.25} strokeWidth={3} />
        <polyline points={path} fill="none" stroke={color} strokeOpacity={0.9} strokeWidth={1.5} />
        {p.pointer && (
          <>
            <line x1={last.x * W} y1={last.y * H} x2={p.pointer.x * W} y2={p.pointer.y * H} stroke="#fff" strokeOpacity={0.2} strokeWidth={3} />
            <line x1={last.x * W} y1={last.y * H} x2={p.pointer.x * W} y2={p.pointer.y * H} stroke={color} strokeOpacity={0.5} strokeWidth={1.5} />
          </>
        )}
        {p.corners.map((c, i) => (
          <circle key={i} cx={c.x * W} cy={c.y * H} r={3.5} fill={color} />
        ))}
        {p.corners.length >= 3 && <circle cx={p.corners[0].x * W} cy={p.corners[0].y * H} r={7} fill="none" stroke={color} strokeWidth={1.5} />}
      </g>
    );
  }
  if (!p.drag) return null;
  const b = boxOf(p.drag.start, p.drag.cur);
  const X = b.x * W;
  const Y = b.y * H;
  const w = b.width * W;
  const h = b.height * H;
  switch (p.tool) {
    case "redact":
      return (
        <g data-testid="preview">
          <rect x={X} y={Y} width={w} height={h} fill="#000" fillOpacity={0.4} stroke="#dc2626" strokeWidth={2} strokeDasharray="6 3" />
          <text x={X + w / 2} y={Y + h / 2} fill="#fff" fontWeight="bold" fontSize={10} textAnchor="middle" dominantBaseline="central">
            {t("annotation_layer.redacted_stamp")}
          </text>
        </g>
      );
    case "signature":
      return <rect x={X} y={Y} width={w} height={h} rx={4} fill={CHROME} fillOpacity={0.1} stroke={CHROME} strokeWidth={2} strokeDasharray="6 3" data-testid="preview" />;
    case "line":
    case "arrow": {
      const a = p.drag.start;
      const c = p.drag.cur;
      return (
        <g data-testid="preview" strokeLinecap="round">
          <line x1={a.x * W} y1={a.y * H} x2={c.x * W} y2={c.y * H} stroke="#fff" strokeOpacity={0.2} strokeWidth={sw + 2} />
          <line x1={a.x * W} y1={a.y * H} x2={c.x * W} y2={c.y * H} stroke={color} strokeOpacity={0.85} strokeWidth={sw} />
        </g>
      );
    }
    case "highlight":
    case "underline":
    case "strikethrough":
      return <rect x={X} y={Y} width={w} height={h} fill={color} fillOpacity={0.25} data-testid="preview" />;
    case "rectangle":
    case "ellipse":
    case "polygon": {
      const outline = p.tool === "polygon" && shapeOutline ? shapeOutline : null;
      const shape = (props: Record<string, unknown>) =>
        p.tool === "ellipse" ? (
          <ellipse cx={X + w / 2} cy={Y + h / 2} rx={Math.max(1, w / 2)} ry={Math.max(1, h / 2)} {...props} />
        ) : outline ? (
          <polygon points={outline.map((q) => `${X + q.x * w},${Y + q.y * h}`).join(" ")} {...props} />
        ) : (
          <rect x={X} y={Y} width={w} height={h} {...props} />
        );
      return (
        <g data-testid="preview">
          {shape({ fill: color, fillOpacity: 0.07, stroke: "none" })}
          {shape({ fill: "none", stroke: "#fff", strokeOpacity: 0.25, strokeWidth: 2.5 })}
          {shape({ fill: "none", stroke: color, strokeOpacity: 0.85, strokeWidth: 1.5 })}
        </g>
      );
    }
  }
  return null;
}
