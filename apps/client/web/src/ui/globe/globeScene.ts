// The 3-D globe itself: the renderer, the bundled land, the markers and arcs. Loaded as its own
// chunk the first time the empty state shows; nothing here is fetched from the network.

import Globe, { type GlobeInstance } from 'globe.gl';
import {
  AdditiveBlending,
  ConeGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshPhongMaterial,
  SphereGeometry,
  type Material,
  type Object3D,
} from 'three';
import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import land110m from 'world-atlas/land-110m.json';
import type { GeoLocation } from '../../network/discoveryFrames';
import {
  FLIGHT_MS,
  flightPoint,
  type GlobeArc,
  type GlobeItems,
  type GlobeMarker,
} from './globeItems';

const OCEAN = '#52525b';
const LAND = '#a1a1aa';
const SERVER_GREEN = '#22c55e';
const OWN_BLUE = '#3b82f6';
const LINK_BLUE = 'rgba(59, 130, 246, 0.9)';
const FEDERATION_AMBER = 'rgba(245, 158, 11, 0.85)';
const MARKER_ALTITUDE = 0.01;
const PULSE_MS = 1_600;
const MARKERS_PER_FRAME = 500;

export interface GlobeSceneHandlers {
  onSelectNode(url: string): void;
  onSelectPeer(peerId: string): void;
}

export interface GlobeScene {
  setItems(items: GlobeItems): void;
  resize(width: number, height: number): void;
  /** Flies the camera to the target, replacing a flight under way. */
  flyTo(target: GeoLocation): void;
  /** Cancels the flight and the pulse, and releases the renderer and its WebGL context. */
  dispose(): void;
}

const topology = land110m as unknown as Topology<{ land: GeometryCollection }>;
const landFeatures = feature(topology, topology.objects.land).features;

/** Shapes shared by every marker, released with the scene. */
class MarkerKit {
  readonly triangle = new ConeGeometry(0.9, 2.2, 3);
  readonly dot = new SphereGeometry(0.7, 16, 12);
  readonly glow = new SphereGeometry(1.5, 16, 12);
  readonly serverMaterial = new MeshBasicMaterial({ color: SERVER_GREEN });
  readonly serverGlow = glowMaterial(SERVER_GREEN, 0.25);
  readonly ownMaterial = new MeshBasicMaterial({ color: OWN_BLUE });
  readonly ownGlow = glowMaterial(OWN_BLUE, 0.35);

  build(marker: GlobeMarker, pulsing: Mesh[]): Object3D {
    const group = new Group();
    if (marker.kind === 'server') {
      const cone = new Mesh(this.triangle, this.serverMaterial);
      // The cone's tip points away from the surface.
      cone.rotation.x = Math.PI / 2;
      group.add(cone, new Mesh(this.glow, this.serverGlow));
    } else {
      const halo = new Mesh(this.glow, this.ownGlow);
      pulsing.push(halo);
      group.add(new Mesh(this.dot, this.ownMaterial), halo);
    }
    return group;
  }

  dispose(): void {
    for (const thing of [this.triangle, this.dot, this.glow]) thing.dispose();
    for (const material of [this.serverMaterial, this.serverGlow, this.ownMaterial, this.ownGlow]) {
      material.dispose();
    }
  }
}

function glowMaterial(color: string, opacity: number): MeshBasicMaterial {
  return new MeshBasicMaterial({
    color,
    transparent: true,
    opacity,
    blending: AdditiveBlending,
    depthWrite: false,
  });
}

export function createGlobeScene(container: HTMLElement, handlers: GlobeSceneHandlers): GlobeScene {
  const globe: GlobeInstance = new Globe(container, {
    animateIn: false,
    waitForGlobeReady: false,
    rendererConfig: { antialias: true, alpha: true },
  });
  const earth = new MeshPhongMaterial({ color: OCEAN, shininess: 4 });
  const kit = new MarkerKit();
  let pulsing: Mesh[] = [];
  let flight: number | null = null;
  let pulse: number | null = null;
  let feeding: number | null = null;
  let disposed = false;

  globe
    .backgroundColor('rgba(0,0,0,0)')
    .globeMaterial(earth)
    .showAtmosphere(true)
    .atmosphereColor('#334155')
    .atmosphereAltitude(0.15)
    .polygonsData(landFeatures)
    .polygonCapColor(() => LAND)
    .polygonSideColor(() => 'rgba(0,0,0,0)')
    .polygonStrokeColor(() => false)
    .polygonAltitude(0.004)
    .polygonLabel(() => '')
    .objectLat((d) => (d as GlobeMarker).lat)
    .objectLng((d) => (d as GlobeMarker).lng)
    .objectAltitude(MARKER_ALTITUDE)
    .objectFacesSurface(true)
    .objectThreeObject((d) => kit.build(d as GlobeMarker, pulsing))
    .objectLabel((d) => (d as GlobeMarker).label)
    .onObjectClick((d) => {
      const marker = d as GlobeMarker;
      if (marker.kind === 'server') handlers.onSelectNode(marker.url);
      else handlers.onSelectPeer(marker.peerId);
    })
    .arcLabel(() => '')
    .arcColor((d: object) => ((d as GlobeArc).kind === 'link' ? LINK_BLUE : FEDERATION_AMBER))
    .arcDashLength((d) => ((d as GlobeArc).kind === 'link' ? 0.6 : 0.4))
    .arcDashGap((d) => ((d as GlobeArc).kind === 'link' ? 0.3 : 0.2))
    .arcStroke((d) => ((d as GlobeArc).kind === 'link' ? 0.3 : 0.5))
    .arcDashAnimateTime(2_000);

  const controls = globe.controls();
  controls.autoRotate = false;
  controls.enableDamping = true;
  controls.dampingFactor = 0.1;

  const startPulse = () => {
    const tick = (now: number) => {
      const scale = 1 + 0.6 * (0.5 + 0.5 * Math.sin((now / PULSE_MS) * 2 * Math.PI));
      for (const halo of pulsing) halo.scale.setScalar(scale);
      pulse = requestAnimationFrame(tick);
    };
    pulse = requestAnimationFrame(tick);
  };
  startPulse();

  return {
    setItems(items) {
      if (disposed) return;
      if (feeding !== null) cancelAnimationFrame(feeding);
      pulsing = [];
      globe.arcsData(items.arcs as object[]);
      // A large map's markers arrive a slice per frame, so no single frame builds thousands
      // of objects; markers already built are kept by the renderer's data join.
      const feed = (count: number) => {
        globe.objectsData(items.markers.slice(0, count) as object[]);
        feeding =
          count < items.markers.length
            ? requestAnimationFrame(() => feed(count + MARKERS_PER_FRAME))
            : null;
      };
      feed(MARKERS_PER_FRAME);
    },
    resize(width, height) {
      if (!disposed) globe.width(width).height(height);
    },
    flyTo(target) {
      if (disposed) return;
      if (flight !== null) cancelAnimationFrame(flight);
      const from = globe.pointOfView();
      const started = performance.now();
      const step = (now: number) => {
        const p = Math.min(1, (now - started) / FLIGHT_MS);
        globe.pointOfView(flightPoint(from, target, p), 0);
        flight = p < 1 ? requestAnimationFrame(step) : null;
      };
      flight = requestAnimationFrame(step);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      if (flight !== null) cancelAnimationFrame(flight);
      if (pulse !== null) cancelAnimationFrame(pulse);
      if (feeding !== null) cancelAnimationFrame(feeding);
      const renderer = globe.renderer();
      globe._destructor();
      kit.dispose();
      (earth as Material).dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
      container.replaceChildren();
    },
  };
}
