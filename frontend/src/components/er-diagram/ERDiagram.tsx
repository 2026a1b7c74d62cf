// The view of a diagram tab: every table of a schema as a box at the position the back end's
// layout gave it, every foreign key as an arrow routed around the other boxes, with pan, wheel zoom, selection, search,
// snapping drags, "fit all", a minimap and SVG/PNG export. Moved boxes live only in this view.
//
// Pan and zoom change one transform on the diagram layer; boxes and arrows are memoised, so a
// pan repaints nothing inside it. Arrows are routed around the boxes a slice at a time after
// they are first drawn (erArrowRoutes). While a box is dragged it floats on a layer of its own
// and only its own arrows are drawn, plainly, on another: nothing under them is painted again
// until the drop, when those arrows, and any the box now stands on, are routed anew.

import { createPortal } from 'react-dom';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type ReactElement } from 'react';
import { Download, GitBranch, Key, Link2, Loader2, Maximize2, RefreshCw, Search, Table2, X, ZoomIn, ZoomOut } from 'lucide-react';
import { schemaService } from '../../services/schemaService';
import { toError } from '../../lib/errors';
import { cn } from '../../lib/classNames';
import { useClickOutside } from '../../hooks/useClickOutside';
import { saveFile } from '../../platform/hostFallbacks';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import type { ERDiagramData, ERRelationship, ERTableNode } from '../../types';
import type { TabViewProps } from '../../views/tabViewRegistry';
import {
  BOX_WIDTH,
  MAX_SHOWN_COLUMNS,
  MAX_ZOOM,
  MIN_ZOOM,
  MINIMAP_HEIGHT,
  MINIMAP_WIDTH,
  boxRect,
  centreOn,
  clampZoom,
  diagramToMinimap,
  drawnRelationships,
  fitView,
  minimapModel,
  minimapToDiagram,
  plainRoutePoints,
  relatedTables,
  roundedPath,
  searchMatches,
  snap,
  surfaceSize,
  toDiagram,
  wheelZoom,
  ZOOM_STEP,
  type MinimapModel,
  type Point,
  type Rect,
  type Size,
} from './erGeometry';
import { buildErSvg, renderSvgToPng } from './erExport';
import { ArrowRoutes, type RoutedArrow } from './erArrowRoutes';
import { clipArrow, type ClippedArrow } from './erArrowClip';
import { toolbarButtonIdle, toolbarDivider } from '../ui/toolbarStyles';

export interface ERDiagramProps {
  connectionId: string;
  schema?: string;
}

type Interaction =
  | { kind: 'idle' }
  | { kind: 'panning'; startX: number; startY: number; panAtPress: Point }
  | { kind: 'dragging'; table: string; grab: Point; position: Point };

/** The box being dragged and where it is now; it joins the nodes when the button is released. */
interface Drag {
  table: string;
  position: Point;
}

const lastSegment = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** The tab host's entry: a diagram tab carries its connection and schema. */
export default function ERDiagramTab({ tab }: TabViewProps) {
  const data = tab.data as { connectionId: string; schema?: string };
  return <ERDiagram connectionId={data.connectionId} schema={data.schema} />;
}

export function ERDiagram({ connectionId, schema }: ERDiagramProps) {
  const [diagram, setDiagram] = useState<ERDiagramData | null>(null);
  const [nodes, setNodes] = useState<ERTableNode[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState<Point>({ x: 0, y: 0 });
  const [selected, setSelected] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [canvasSize, setCanvasSize] = useState<Size>({ width: 0, height: 0 });
  const [menuOpen, setMenuOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [interacting, setInteracting] = useState<Interaction['kind']>('idle');
  const [drag, setDrag] = useState<Drag | null>(null);

  const loadSeq = useRef(0);
  const canvasRef = useRef<HTMLDivElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const interaction = useRef<Interaction>({ kind: 'idle' });
  const view = useRef({ zoom, pan });
  view.current = { zoom, pan };

  const load = useCallback(async () => {
    // Replies can arrive out of order: only the latest request's reply is kept.
    const seq = ++loadSeq.current;
    setLoading(true);
    setError(null);
    try {
      const reply = await schemaService.getERDiagram(connectionId, schema);
      if (seq !== loadSeq.current) return;
      setDiagram(reply);
      setNodes(reply.tables ?? []);
    } catch (e) {
      if (seq !== loadSeq.current) return;
      setError(toError(e) || 'Failed to load diagram');
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }, [connectionId, schema]);

  useEffect(() => {
    void load();
  }, [load]);

  const showCanvas = !loading && !error && nodes.length > 0;

  // The canvas's size, and a non-passive wheel listener so that zooming never scrolls the page.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!showCanvas || !canvas) return;
    const observer = new ResizeObserver(() => setCanvasSize({ width: canvas.clientWidth, height: canvas.clientHeight }));
    observer.observe(canvas);
    setCanvasSize({ width: canvas.clientWidth, height: canvas.clientHeight });
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoom((z) => wheelZoom(z, event.deltaY));
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      observer.disconnect();
      canvas.removeEventListener('wheel', onWheel);
    };
  }, [showCanvas]);

  const canvasPoint = (event: { clientX: number; clientY: number }): Point => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: event.clientX - r.left, y: event.clientY - r.top };
  };

  // Pan and drag follow the pointer until the button is released, also outside the canvas.
  const begin = (next: Interaction) => {
    // The canvas does not move while the button is held: measure it once, not on every move.
    const origin = canvasRef.current!.getBoundingClientRect();
    interaction.current = next;
    // Shown from the first real move only: a click that does not move the view or the box
    // must still reach the box under the pointer.
    let moved = false;
    const moving = () => {
      if (moved) return;
      moved = true;
      setInteracting(next.kind);
    };
    const onMove = (event: MouseEvent) => {
      const current = interaction.current;
      if (current.kind === 'panning') {
        moving();
        const z = view.current.zoom;
        setPan({ x: current.panAtPress.x + (event.clientX - current.startX) / z, y: current.panAtPress.y + (event.clientY - current.startY) / z });
      } else if (current.kind === 'dragging' && canvasRef.current) {
        const p = toDiagram({ x: event.clientX - origin.left, y: event.clientY - origin.top }, view.current.pan, view.current.zoom);
        const position = { x: snap(p.x - current.grab.x), y: snap(p.y - current.grab.y) };
        // Most pointer moves stay in the same 20-unit cell: those change nothing and render nothing.
        if (position.x === current.position.x && position.y === current.position.y) return;
        current.position = position;
        moving();
        setDrag({ table: current.table, position });
      }
    };
    const onUp = () => {
      const current = interaction.current;
      if (current.kind === 'dragging') {
        const { table, position } = current;
        setNodes((list) => {
          const i = list.findIndex((n) => n.name === table);
          if (i < 0 || (list[i].position.x === position.x && list[i].position.y === position.y)) return list;
          const next = [...list];
          next[i] = { ...list[i], position };
          return next;
        });
        setDrag(null);
        // The release lands on the sheet, not on the box that followed the pointer: the
        // click that selects the box is made here.
        if (moved) setSelected(table);
      }
      interaction.current = { kind: 'idle' };
      setInteracting('idle');
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };


  const onCanvasMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0 || interaction.current.kind === 'dragging') return;
    event.preventDefault();
    setSelected(null);
    begin({ kind: 'panning', startX: event.clientX, startY: event.clientY, panAtPress: view.current.pan });
  };

  const onBoxMouseDown = useCallback((event: React.MouseEvent, node: ERTableNode) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    (event.currentTarget as HTMLElement).focus();
    const p = toDiagram(canvasPoint(event), view.current.pan, view.current.zoom);
    begin({ kind: 'dragging', table: node.name, grab: { x: p.x - node.position.x, y: p.y - node.position.y }, position: node.position });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onSelect = useCallback((name: string) => setSelected(name), []);

  const relationships = useMemo(() => drawnRelationships(diagram?.tables ?? [], diagram?.relationships ?? []), [diagram]);
  const related = useMemo(() => (selected ? relatedTables(selected, relationships) : null), [selected, relationships]);
  const matches = useMemo(() => searchMatches(nodes, searchText), [nodes, searchText]);
  const rects = useRectCache(nodes);
  const routeArea = useRouteArea(pan, zoom, canvasSize);
  const { arrows, routed } = useArrowRoutes(rects, relationships, routeArea);
  const surface = useMemo(() => surfaceSize([...rects.values()]), [rects]);

  // Built once per change of the boxes themselves, so that a pan or zoom re-renders none of them.
  const boxes = useMemo(
    () =>
      nodes.map((node) => (
        <TableBox
          key={node.name}
          node={node}
          shell={!meets(rects.get(node.name)!, routeArea)}
          selected={selected === node.name}
          dimmed={related !== null && !related.has(node.name)}
          matched={matches.has(node.name)}
          onMouseDown={onBoxMouseDown}
          onSelect={onSelect}
        />
      )),
    [nodes, rects, routeArea, selected, related, matches, onBoxMouseDown, onSelect],
  );
  const dragTable = drag?.table ?? null;
  const draggedIndex = useMemo(() => (dragTable === null ? -1 : nodes.findIndex((n) => n.name === dragTable)), [nodes, dragTable]);
  const draggedNode = draggedIndex >= 0 && drag ? { ...nodes[draggedIndex], position: drag.position } : null;
  // Every other element is the one of the last render, which React passes over at once.
  let shownBoxes: ReactElement[] = boxes;
  if (draggedNode) {
    const home = nodes[draggedIndex];
    shownBoxes = [...boxes];
    shownBoxes[draggedIndex] = (
      <TableBox
        key={home.name}
        node={home}
        shell={false}
        selected={selected === home.name}
        dimmed={related !== null && !related.has(home.name)}
        matched={matches.has(home.name)}
        shift={{ x: draggedNode.position.x - home.position.x, y: draggedNode.position.y - home.position.y }}
        onMouseDown={onBoxMouseDown}
        onSelect={onSelect}
      />
    );
  }

  const fitAll = () => {
    const fit = fitView([...rects.values()], canvasSize);
    if (!fit) return;
    setZoom(fit.zoom);
    setPan(fit.pan);
  };

  useClickOutside(menuRef, () => setMenuOpen(false), menuOpen);

  const exportAs = async (kind: 'svg' | 'png') => {
    setMenuOpen(false);
    const upper = kind.toUpperCase();
    const name = `er-diagram-${schema || 'schema'}.${kind}`;
    try {
      const saved = await saveFile(
        { title: `Export ER Diagram as ${upper}`, defaultPath: name, filters: [{ name: `${upper} Image`, extensions: [kind] }] },
        {
          name,
          mimeType: kind === 'svg' ? 'image/svg+xml' : 'image/png',
          contents: async () => {
            setExporting(true);
            const doc = buildErSvg(nodes, relationships);
            return kind === 'svg' ? doc.svg : await renderSvgToPng(doc);
          },
        },
      );
      if (saved) notifySuccess('Diagram exported', `Saved as ${lastSegment(saved)}`);
    } catch (e) {
      notifyError('Export failed', (e instanceof Error ? e.message : toError(e)) || 'Could not save file');
    } finally {
      setExporting(false);
    }
  };

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center gap-2 text-sm text-text-secondary" data-testid="er-diagram">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" /> Loading ER diagram...
      </div>
    );
  }
  if (error) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3" data-testid="er-diagram">
        <p className="max-w-[70%] text-center text-sm text-accent-danger">{error}</p>
        <button type="button" className={toolbarButtonIdle} onClick={() => void load()}>
          Retry
        </button>
      </div>
    );
  }
  if (nodes.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-text-muted" data-testid="er-diagram">
        <Table2 className="h-8 w-8" aria-hidden="true" />
        No tables found in this schema
      </div>
    );
  }

  const layerStyle: CSSProperties = {
    transform: `scale(${zoom}) translate(${pan.x}px, ${pan.y}px)`,
    transformOrigin: '0 0',
    // Its own compositing layer only while panning: a pan then moves pixels without painting,
    // while zoom and drags keep painting sharp at the current scale.
    willChange: interacting === 'panning' ? 'transform' : undefined,
    width: surface.width,
    height: surface.height,
  };
  const grid = 20 * zoom;

  return (
    <div className="flex h-full w-full flex-col bg-bg-primary" data-testid="er-diagram">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border-muted px-3">
        <GitBranch className="h-4 w-4 text-accent-primary" aria-hidden="true" />
        <span className="text-sm font-semibold text-text-primary">ER Diagram</span>
        <span className="text-xs text-text-muted" data-testid="er-counts">
          {nodes.length.toLocaleString()} tables • {(diagram?.relationships.length ?? 0).toLocaleString()} relationships
        </span>
        <div className="ml-auto flex items-center gap-1">
          {searchOpen ? (
            <SearchBox
              value={searchText}
              onChange={setSearchText}
              onClose={() => {
                setSearchOpen(false);
                setSearchText('');
              }}
            />
          ) : (
            <button type="button" className={toolbarButtonIdle} title="Search tables" aria-label="Search" onClick={() => setSearchOpen(true)}>
              <Search className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          )}
          <span className={toolbarDivider} />
          <button type="button" className={toolbarButtonIdle} aria-label="Zoom out" title="Zoom out" disabled={zoom <= MIN_ZOOM} onClick={() => setZoom((z) => clampZoom(z - ZOOM_STEP))}>
            <ZoomOut className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
          <span className="w-10 text-center text-xs tabular-nums text-text-secondary" data-testid="er-zoom">
            {Math.round(zoom * 100)}%
          </span>
          <button type="button" className={toolbarButtonIdle} aria-label="Zoom in" title="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => setZoom((z) => clampZoom(z + ZOOM_STEP))}>
            <ZoomIn className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
          <button type="button" className={toolbarButtonIdle} onClick={fitAll}>
            <Maximize2 className="h-3.5 w-3.5" aria-hidden="true" /> Fit all
          </button>
          <button type="button" className={toolbarButtonIdle} onClick={() => void load()}>
            <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" /> Refresh
          </button>
          <div className="relative" ref={menuRef}>
            <button type="button" className={toolbarButtonIdle} title="Export diagram" aria-label="Export diagram" disabled={exporting} onClick={() => setMenuOpen((o) => !o)}>
              {exporting ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" /> : <Download className="h-3.5 w-3.5" aria-hidden="true" />}
            </button>
            {menuOpen && (
              <div role="menu" className="absolute right-0 top-8 z-20 w-56 rounded-md border border-border-default bg-bg-elevated p-1 shadow-lg">
                <MenuEntry title="Export as PNG" detail="High resolution image" onClick={() => void exportAs('png')} />
                <MenuEntry title="Export as SVG" detail="Scalable vector format" onClick={() => void exportAs('svg')} />
              </div>
            )}
          </div>
        </div>
      </div>

      <div
        ref={canvasRef}
        role="application"
        aria-label="Diagram canvas - pan and zoom"
        className="relative min-h-0 flex-1 select-none overflow-hidden"
        style={{
          backgroundImage: 'radial-gradient(circle, var(--color-border-default) 1px, transparent 1px)',
          backgroundSize: `${grid}px ${grid}px`,
          backgroundPosition: `${pan.x * zoom}px ${pan.y * zoom}px`,
        }}
        onMouseDown={onCanvasMouseDown}
      >
        <div className="absolute left-0 top-0" style={layerStyle} data-testid="er-layer">
          <ArrowLayer routes={arrows} clip={routeArea} surface={surface} selected={selected} hiddenTable={draggedNode?.name ?? null} routed={routed} />
          {draggedNode && <DragArrows node={draggedNode} rects={rects} relationships={relationships} clip={routeArea} surface={surface} selected={selected} />}
          {shownBoxes}
        </div>
        <Minimap nodes={nodes} dragged={draggedNode} pan={pan} zoom={zoom} canvas={canvasSize} onNavigate={setPan} />
      </div>

      {interacting !== 'idle' &&
        createPortal(
          // The page's cursor while the button is held, on a sheet over the page: set on the page
          // itself, it is inherited by every element, and each of the diagram's elements would
          // have its style computed again when the gesture starts and when it ends.
          <div className="fixed inset-0 z-[2147483647]" style={{ cursor: interacting === 'panning' ? 'move' : 'grabbing' }} data-testid="er-gesture" />,
          document.body,
        )}

      <div className="flex h-8 shrink-0 items-center gap-4 border-t border-border-muted px-3 text-xs text-text-muted" data-testid="er-footer">
        {selected ? (
          <span data-testid="er-selection">
            Selected: <strong className="text-text-primary">{selected}</strong> • Click background to deselect
          </span>
        ) : (
          <span>Click to select • Drag to move • Scroll to zoom • Drag background to pan</span>
        )}
        <div className="ml-auto flex items-center gap-3">
          <span className="flex items-center gap-1">
            <Key className="h-3 w-3 text-accent-warning" aria-hidden="true" /> Primary Key
          </span>
          <span className="flex items-center gap-1">
            <Link2 className="h-3 w-3 text-accent-info" aria-hidden="true" /> Foreign Key
          </span>
          <span>FK → PK</span>
          <span className="flex items-center gap-1">
            <svg width="18" height="4" aria-hidden="true"><line x1="0" y1="2" x2="18" y2="2" stroke="#3b82f6" strokeWidth="1.5" /></svg> CASCADE
          </span>
          <span className="flex items-center gap-1">
            <svg width="18" height="4" aria-hidden="true"><line x1="0" y1="2" x2="18" y2="2" stroke="#3b82f6" strokeWidth="1.5" strokeDasharray="4,4" /></svg> Other
          </span>
        </div>
      </div>
    </div>
  );
}

/** One rectangle per node object, kept while the node object is the same (a drag makes a new one). */
function useRectCache(nodes: ERTableNode[]): Map<string, Rect> {
  const cache = useRef(new WeakMap<ERTableNode, Rect>());
  return useMemo(() => {
    const map = new Map<string, Rect>();
    for (const node of nodes) {
      let rect = cache.current.get(node);
      if (!rect) {
        rect = boxRect(node);
        cache.current.set(node, rect);
      }
      map.set(node.name, rect);
    }
    return map;
  }, [nodes]);
}

const ROUTE_TILE = 2048;

/**
 * The part of the diagram where arrows are routed around boxes and drawn, and boxes drawn in
 * full: the view and a tile of 2048 around it, moved in whole tiles so that a pan changes
 * nothing until it nears the edge. Before the canvas has a size, the window's stands in for it.
 */
function useRouteArea(pan: Point, zoom: number, canvas: Size): Rect {
  const sized = canvas.width > 0 && canvas.height > 0;
  const width = sized ? canvas.width : window.innerWidth;
  const height = sized ? canvas.height : window.innerHeight;
  const left = Math.floor(-pan.x / ROUTE_TILE) - 1;
  const top = Math.floor(-pan.y / ROUTE_TILE) - 1;
  const right = Math.floor((-pan.x + width / zoom) / ROUTE_TILE) + 1;
  const bottom = Math.floor((-pan.y + height / zoom) / ROUTE_TILE) + 1;
  return useMemo(() => ({ x: left * ROUTE_TILE, y: top * ROUTE_TILE, width: (right - left + 1) * ROUTE_TILE, height: (bottom - top + 1) * ROUTE_TILE }), [left, top, right, bottom]);
}

const meets = (r: Rect, area: Rect) => r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height;

/** Routing done before the first paint of a change: a small diagram, or a dropped box's own arrows, are drawn routed at once. */
const FIRST_SLICE_MS = 12;
/** Routing done after each later frame, so that the page keeps its frame rate meanwhile. */
const SLICE_MS = 8;
/** The drawn arrows follow the routing at most this often while it runs. */
const SHOW_EVERY_MS = 150;

const nextFrame = (run: () => void): (() => void) => {
  if (typeof requestAnimationFrame !== 'function') {
    const timer = setTimeout(run, 16);
    return () => clearTimeout(timer);
  }
  // Just after the frame, so that the work delays no frame that is already due.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(run, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

/** The arrows as drawn now, and whether every one of them that should go around the boxes does. */
function useArrowRoutes(rects: Map<string, Rect>, relationships: ERRelationship[], area: Rect): { arrows: RoutedArrow[]; routed: boolean } {
  const routes = useRef<ArrowRoutes | null>(null);
  routes.current ??= new ArrowRoutes();
  const router = routes.current;
  const [shown, setShown] = useState(0);
  const synced = useMemo(() => {
    router.update(rects, relationships, area);
    router.routeFor(FIRST_SLICE_MS);
    return {};
  }, [router, rects, relationships, area]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const arrows = useMemo(() => router.arrows(), [router, synced, shown]);

  useEffect(() => {
    if (router.done) return;
    let cancel = () => {};
    let lastShown = performance.now();
    let unshown = false;
    const slice = () => {
      unshown = router.routeFor(SLICE_MS) || unshown;
      const now = performance.now();
      if (unshown && (router.done || now - lastShown >= SHOW_EVERY_MS)) {
        unshown = false;
        lastShown = now;
        setShown((n) => n + 1);
      }
      if (!router.done) cancel = nextFrame(slice);
    };
    cancel = nextFrame(slice);
    return () => cancel();
  }, [router, synced]);

  return { arrows, routed: router.done };
}

const ArrowMarkers = () => (
  <defs>
    <marker id="er-arrow" markerWidth="10" markerHeight="8" refX="9" refY="4" orient="auto" markerUnits="userSpaceOnUse">
      <polygon points="0 0, 10 4, 0 8" fill="#3b82f6" />
    </marker>
    <marker id="er-arrow-active" markerWidth="10" markerHeight="8" refX="9" refY="4" orient="auto" markerUnits="userSpaceOnUse">
      <polygon points="0 0, 10 4, 0 8" fill="#60a5fa" />
    </marker>
  </defs>
);

const clippings = new WeakMap<RoutedArrow, { clip: Rect; clipped: ClippedArrow | null }>();

/** The arrow cut to the drawn area (kept per arrow and area, so that the arrow's element is not redrawn). */
function clippedTo(arrow: RoutedArrow, clip: Rect | null): ClippedArrow | null {
  if (clip === null) return null;
  const hit = clippings.get(arrow);
  if (hit && hit.clip === clip) return hit.clipped;
  const clipped = clipArrow(arrow.points, clip);
  clippings.set(arrow, { clip, clipped });
  return clipped;
}

function arrowOf(arrow: RoutedArrow, clip: Rect | null, selected: string | null) {
  const { relationship, route } = arrow;
  const touches = selected !== null && (relationship.fromTable === selected || relationship.toTable === selected);
  const faded = selected !== null && !touches;
  const clipped = clippedTo(arrow, clip);
  if (clipped && clipped.pieces.length === 0) return null;
  return <Arrow key={relationship.id} d={route.d} clipped={clipped} cascade={relationship.onDelete === 'CASCADE'} active={touches} faded={faded} />;
}

interface ArrowLayerProps {
  routes: RoutedArrow[];
  /** Where arrows are drawn: what lies beyond is cut off (null: everything). */
  clip: Rect | null;
  surface: Size;
  selected: string | null;
  hiddenTable: string | null;
  routed: boolean;
}

/** Every arrow but those of the dragged box, which DragArrows draws meanwhile. */
const ArrowLayer = memo(function ArrowLayer({ routes, clip, surface, selected, hiddenTable, routed }: ArrowLayerProps) {
  return (
    <svg className="pointer-events-none absolute left-0 top-0" width={surface.width} height={surface.height} aria-hidden="true" data-testid="er-arrows" data-routing={routed ? 'done' : 'running'}>
      <ArrowMarkers />
      {routes.map((arrow) => (hiddenTable !== null && (arrow.relationship.fromTable === hiddenTable || arrow.relationship.toTable === hiddenTable) ? null : arrowOf(arrow, clip, selected)))}
    </svg>
  );
});

/**
 * The dragged box's arrows, plain, on a layer of their own: redrawing them on every move then
 * repaints only them, not the arrows and boxes underneath. It lies above the other boxes (and
 * the dragged box above it): a layer under them would pull every box that overlaps it onto
 * one more layer, painted again whenever the dragged box moves.
 */
function DragArrows({ node, rects, relationships, clip, surface, selected }: { node: ERTableNode; rects: Map<string, Rect>; relationships: ERRelationship[]; clip: Rect | null; surface: Size; selected: string | null }) {
  const own = useMemo(() => relationships.filter((r) => r.fromTable === node.name || r.toTable === node.name), [relationships, node.name]);
  const at = boxRect(node);
  const arrows: RoutedArrow[] = [];
  for (const relationship of own) {
    const a = relationship.fromTable === node.name ? at : rects.get(relationship.fromTable);
    const b = relationship.toTable === node.name ? at : rects.get(relationship.toTable);
    if (!a || !b) continue;
    const { from, to, points } = plainRoutePoints(a, b);
    arrows.push({ relationship, points, route: { from, to, start: points[0], end: points[points.length - 1], d: roundedPath(points) } });
  }
  return (
    <svg className="pointer-events-none absolute left-0 top-0 overflow-visible" style={{ willChange: 'transform', zIndex: 1 }} width={surface.width} height={surface.height} aria-hidden="true" data-testid="er-drag-arrows">
      <ArrowMarkers />
      {arrows.map((arrow) => arrowOf(arrow, clip, selected))}
    </svg>
  );
}

const Arrow = memo(function Arrow({ d, clipped, cascade, active, faded }: { d: string; clipped: ClippedArrow | null; cascade: boolean; active: boolean; faded: boolean }) {
  const pieces = clipped ? clipped.pieces : [{ d, offset: 0 }];
  const endShown = clipped ? clipped.endShown : true;
  return (
    <g opacity={faded ? 0.1 : 1} data-active={active || undefined}>
      {pieces.map((piece, i) => (
        <path key={`glow${i}`} d={piece.d} fill="none" stroke={active ? '#3b82f6' : '#1e40af'} strokeWidth={active ? 6 : 4} opacity={active ? undefined : 0.2} strokeLinecap="round" />
      ))}
      {pieces.map((piece, i) => (
        <path
          key={`line${i}`}
          d={piece.d}
          fill="none"
          stroke={active ? '#60a5fa' : '#3b82f6'}
          strokeWidth={active ? 2 : 1.5}
          strokeDasharray={cascade ? undefined : '4,4'}
          strokeDashoffset={cascade || piece.offset === 0 ? undefined : Math.round(piece.offset * 100) / 100}
          strokeLinecap="round"
          markerEnd={endShown && i === pieces.length - 1 ? (active ? 'url(#er-arrow-active)' : 'url(#er-arrow)') : undefined}
        />
      ))}
    </g>
  );
});

interface TableBoxProps {
  node: ERTableNode;
  /** Far from the view: the box without its contents, which are made when the view comes near. */
  shell: boolean;
  selected: boolean;
  dimmed: boolean;
  matched: boolean;
  /**
   * Being dragged this far from its place: moved by a transform on a compositing layer of its
   * own, which repaints neither the box nor anything under it.
   */
  shift?: Point;
  onMouseDown(event: React.MouseEvent, node: ERTableNode): void;
  onSelect(name: string): void;
}

const TableBox = memo(function TableBox({ node, shell, selected, dimmed, matched, shift, onMouseDown, onSelect }: TableBoxProps) {
  const rect = boxRect(node);
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect(node.name);
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`Table ${node.name}${node.schema ? ` in schema ${node.schema}` : ''}`}
      aria-pressed={selected}
      data-table={node.name}
      className={cn(
        'absolute flex cursor-grab flex-col overflow-hidden rounded-lg border bg-bg-secondary shadow-md outline-none transition-[opacity,filter]',
        selected
          ? 'border-accent-primary ring-2 ring-accent-primary/40'
          : matched
            ? 'border-accent-warning ring-2 ring-accent-warning/40'
            : 'border-border-default',
        dimmed && 'opacity-20 grayscale',
      )}
      // Boxes outside the view skip layout and paint of their contents.
      style={{
        left: rect.x,
        top: rect.y,
        width: BOX_WIDTH,
        height: rect.height,
        contentVisibility: 'auto',
        containIntrinsicSize: `${BOX_WIDTH}px ${rect.height}px`,
        transform: shift ? `translate(${shift.x}px, ${shift.y}px)` : undefined,
        willChange: shift ? 'transform' : undefined,
        zIndex: shift ? 2 : undefined,
      }}
      onMouseDown={(e) => onMouseDown(e, node)}
      onClick={(e) => {
        e.stopPropagation();
        onSelect(node.name);
      }}
      onKeyDown={onKeyDown}
    >
      {!shell && <TableBoxContents node={node} />}
    </div>
  );
});

/** A box's header and column lines: most of the diagram's elements, so made only near the view. */
function TableBoxContents({ node }: { node: ERTableNode }) {
  const pk = new Set(node.primaryKey);
  const hidden = node.columns.length - MAX_SHOWN_COLUMNS;
  return (
    <>
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-border-muted bg-bg-tertiary px-3">
        <Table2 className="h-3.5 w-3.5 shrink-0 text-accent-primary" aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate text-[13px] font-semibold text-text-primary">{node.name}</span>
        {node.schema && <span className="shrink-0 text-[10px] text-text-muted">{node.schema}</span>}
      </div>
      <div className="pb-3 pt-2">
        {node.columns.length === 0 ? (
          <div className="flex h-6 items-center px-3 text-[11px] italic text-text-muted">No columns</div>
        ) : (
          node.columns.slice(0, MAX_SHOWN_COLUMNS).map((column) => {
            const isPk = pk.has(column.name);
            return (
              <div key={column.name} className="flex h-6 items-center gap-1 px-3 text-[11px]">
                {isPk && <Key className="h-3 w-3 shrink-0 text-accent-warning" aria-label="primary key" />}
                {column.isForeignKey && <Link2 className="h-3 w-3 shrink-0 text-accent-info" aria-label="foreign key" />}
                <span className={cn('min-w-0 flex-1 truncate', isPk && 'font-medium', column.isNullable ? 'text-text-secondary' : 'text-text-primary')}>{column.name}</span>
                <span className="max-w-[60px] shrink-0 truncate text-[10px] text-text-muted">{column.dataType}</span>
              </div>
            );
          })
        )}
        {hidden > 0 && <div className="flex h-6 items-center px-3 text-[11px] italic text-text-muted">+{hidden} more columns</div>}
      </div>
    </>
  );
}

function Minimap({ nodes, dragged, pan, zoom, canvas, onNavigate }: { nodes: ERTableNode[]; dragged: ERTableNode | null; pan: Point; zoom: number; canvas: Size; onNavigate(pan: Point): void }) {
  const computed = useMemo(() => minimapModel(nodes.map((n) => n.position)), [nodes]);
  // The same object while the bounds stay, so that a drag redraws only the moved mark.
  const { bounds: bb, scale } = computed;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const model = useMemo(() => computed, [bb.minX, bb.minY, bb.maxX, bb.maxY, scale]);
  const frameAt = diagramToMinimap(model, { x: -pan.x, y: -pan.y });
  const navigate = (point: Point) => onNavigate(centreOn(minimapToDiagram(model, point), canvas, zoom));
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label="Diagram minimap - click to navigate"
      className="absolute bottom-3 right-3 overflow-hidden rounded-md border border-border-default bg-bg-secondary/90 shadow-lg"
      style={{ width: MINIMAP_WIDTH + 2, height: MINIMAP_HEIGHT + 2 }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        // Measured on the drawing itself, inside the panel's border, in the panel's own units.
        const r = (e.currentTarget.querySelector('svg') ?? e.currentTarget).getBoundingClientRect();
        navigate({ x: ((e.clientX - r.left) * MINIMAP_WIDTH) / r.width, y: ((e.clientY - r.top) * MINIMAP_HEIGHT) / r.height });
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          navigate({ x: MINIMAP_WIDTH / 2, y: MINIMAP_HEIGHT / 2 });
        }
      }}
    >
      <svg width={MINIMAP_WIDTH} height={MINIMAP_HEIGHT} aria-hidden="true">
        {nodes.map((n) => (
          <MinimapMark key={n.name} node={dragged !== null && n.name === dragged.name ? dragged : n} model={model} />
        ))}
        <rect
          data-testid="minimap-frame"
          x={frameAt.x}
          y={frameAt.y}
          width={(canvas.width / zoom) * model.scale}
          height={(canvas.height / zoom) * model.scale}
          fill="var(--color-accent-primary)"
          fillOpacity={0.08}
          stroke="var(--color-accent-primary)"
          strokeWidth={1}
        />
      </svg>
    </div>
  );
}

const MinimapMark = memo(function MinimapMark({ node, model }: { node: ERTableNode; model: MinimapModel }) {
  const p = diagramToMinimap(model, node.position);
  return <rect data-table={node.name} x={p.x} y={p.y} width={BOX_WIDTH * model.scale} height={30 * model.scale} rx={1} fill="var(--color-accent-primary)" opacity={0.6} />;
});

function SearchBox({ value, onChange, onClose }: { value: string; onChange(v: string): void; onClose(): void }) {
  const ref = useRef<HTMLInputElement | null>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="flex items-center gap-1 rounded-md border border-border-default bg-bg-secondary px-2">
      <Search className="h-3.5 w-3.5 text-text-muted" aria-hidden="true" />
      <input
        ref={ref}
        className="h-7 w-44 bg-transparent text-xs text-text-primary outline-none placeholder:text-text-muted"
        placeholder="Search tables..."
        aria-label="Search tables"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <button type="button" aria-label="Close search" className="text-text-muted hover:text-text-primary" onClick={onClose}>
        <X className="h-3.5 w-3.5" aria-hidden="true" />
      </button>
    </div>
  );
}

function MenuEntry({ title, detail, onClick }: { title: string; detail: string; onClick(): void }) {
  return (
    <button type="button" role="menuitem" className="flex w-full flex-col items-start rounded px-2 py-1.5 text-left hover:bg-bg-hover" onClick={onClick}>
      <span className="text-xs font-medium text-text-primary">{title}</span>
      <span className="text-[10px] text-text-muted">{detail}</span>
    </button>
  );
}
