// Times the npm package delaunator on points read from a file of little-endian float64
// x, y pairs. Usage: node delaunator_baseline.mjs <node_modules dir> <points file> <runs>
// Prints "triangles <count> mean_ms <mean> min_ms <min>" over the runs after two warm-ups.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import { join } from 'path';

const [, , modules, file, runsText] = process.argv;
const { default: Delaunator } = await import(pathToFileURL(join(modules, 'delaunator', 'index.js')).href);
const bytes = readFileSync(file);
const coords = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
const runs = Number(runsText || 5);

let triangles = 0;
for (let i = 0; i < 2; i++) triangles = new Delaunator(coords).triangles.length / 3;
const times = [];
for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const d = new Delaunator(coords);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    triangles = d.triangles.length / 3;
}
const mean = times.reduce((a, b) => a + b, 0) / times.length;
console.log(`triangles ${triangles} mean_ms ${mean.toFixed(3)} min_ms ${Math.min(...times).toFixed(3)}`);
