// Stands in for the renderer library's WebGPU renderer, its shading language and the hexagon
// index. The globe draws with WebGL and uses neither heat maps nor hexagon layers, so these are
// never called; leaving them out keeps well over a megabyte out of the globe's chunk.

function absent(name: string): never {
  throw new Error(`${name} is not part of this build`);
}

export class WebGPURenderer {
  constructor() {
    absent('WebGPURenderer');
  }
}

export class StorageInstancedBufferAttribute {
  constructor() {
    absent('StorageInstancedBufferAttribute');
  }
}

export const latLngToCell = (): never => absent('latLngToCell');
export const cellToLatLng = (): never => absent('cellToLatLng');
export const cellToBoundary = (): never => absent('cellToBoundary');
export const polygonToCells = (): never => absent('polygonToCells');
