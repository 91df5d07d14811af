#!/usr/bin/python3
"""Turn R's volcano matrix (a whitespace-separated text dump) into the example
rasters: DEMs (raw 16/32-bit, ASCII grid) and a D8 drainage network (raw,
BMP, ASCII grid). Called by tools/make_volcano_example, which documents the
data, orientation and threshold.

Usage: volcano_example.py MATRIX.txt OUTDIR THRESHOLD

Standard library only; the hydrology is integer arithmetic apart from one
IEEE multiply per slope comparison, so the output is byte-identical on every
machine. The same algorithm as bench/gen_basin.cpp, which gives the same
network for the same DEM.
"""

import os
import struct
import sys

PIXEL_M = 10            # volcano grid spacing in metres
XLL, YLL = 1757000.0, 5917000.0   # approximate NZTM2000 corner of Maunga Whau
NODATA_LINE = "nodata_value -9999.9999\n"

# D8 neighbours in a fixed order (N, NE, E, SE, S, SW, W, NW); ties in the
# steepest-descent search go to the first one, which keeps results stable.
NEIGH = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]
INV_SQRT2 = 0.70710678118654752440
EPS_BITS = 32           # D8 surface = breached elevation * 2^32 + flat mask


def die(msg):
    sys.stderr.write("volcano_example: " + msg + "\n")
    sys.exit(1)


def read_matrix(path):
    rows = []
    with open(path, "r", encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            vals = []
            for tok in line.split():
                v = float(tok)
                if v != int(v):
                    die("non-integer elevation %r" % tok)
                vals.append(int(v))
            rows.append(vals)
    if not rows:
        die("empty matrix")
    ncol = len(rows[0])
    for r in rows:
        if len(r) != ncol:
            die("ragged matrix")
    return rows


def walk_downstream(nxt, combine):
    """Visits every link j -> nxt[j] (nxt[j] < 0 at a root) once, each cell after all the
    cells that lead into it, calling combine(j, nxt[j]); no recursion. False when some
    cell was never reached (a cycle)."""
    n = len(nxt)
    pending = [0] * n
    for p in nxt:
        if p >= 0:
            pending[p] += 1
    done = bytearray(n)
    for i in range(n):
        j = i
        while not done[j] and pending[j] == 0:
            done[j] = 1
            p = nxt[j]
            if p < 0:
                break
            combine(j, p)
            pending[p] -= 1
            j = p
    return all(done)


def breach_and_d8(elev, nr, nc):
    """Depression breaching, flat resolution, then D8 steepest descent.

    1. Priority flood from the grid edge on the original elevations (bucket
       queue, LIFO inside a bucket; the current bucket moves down when the
       flood spills into a depression). Each cell records the neighbour that
       reached it; these links descend from every spill point straight to
       the bottom of the depression behind it.
    2. Each cell is lowered to the minimum elevation of the cells whose link
       chain passes through it: outside depressions nothing changes, and a
       one-cell trench runs from each pit bottom until the terrain is lower
       than the pit. Tributaries keep their natural course into the pit.
    3. Remaining flats get an integer mask (Garbrecht & Martz, as arranged by
       Barnes et al. 2014): twice the BFS distance to the flat's outlets plus
       the reversed BFS distance from the higher ground around it, so flow
       converges through a flat instead of running in parallel lines.
    4. D8 on breached*2^32 + mask: the mask acts as an epsilon gradient far
       below one elevation unit, so every interior cell has a strictly lower
       neighbour and no cycle can form.
    Returns the list of downstream indices (-1 = leaves the grid).
    """
    n = nr * nc
    lo = min(elev)
    hi = max(elev)

    def neigh(i):
        r, c = divmod(i, nc)
        for k, (dr, dc) in enumerate(NEIGH):
            rr, cc = r + dr, c + dc
            if 0 <= rr < nr and 0 <= cc < nc:
                yield k, rr * nc + cc

    def on_edge(i):
        r, c = divmod(i, nc)
        return r == 0 or c == 0 or r == nr - 1 or c == nc - 1

    # 1. Flood; parent[i] is the cell that reached i (-1 for the edge seeds).
    parent = [-1] * n
    seen = bytearray(n)
    buckets = [[] for _ in range(hi - lo + 1)]
    for i in range(n):
        if on_edge(i):
            seen[i] = 1
            buckets[elev[i] - lo].append(i)
    cur = 0
    while True:
        while cur < len(buckets) and not buckets[cur]:
            cur += 1
        if cur == len(buckets):
            break
        i = buckets[cur].pop()
        for _, j in neigh(i):
            if not seen[j]:
                seen[j] = 1
                parent[j] = i
                b = elev[j] - lo
                buckets[b].append(j)
                if b < cur:
                    cur = b

    # 2. Minimum over each cell's upstream part of the link forest.
    z = list(elev)

    def lower(j, p):
        if z[j] < z[p]:
            z[p] = z[j]

    walk_downstream(parent, lower)

    # 3. Flats: interior cells with no strictly lower neighbour.
    noflow = bytearray(n)
    for i in range(n):
        if not on_edge(i) and all(z[j] >= z[i] for _, j in neigh(i)):
            noflow[i] = 1

    mask = [0] * n
    inflat = bytearray(n)
    for s in range(n):
        if not noflow[s] or inflat[s]:
            continue
        e = z[s]
        flat = [s]
        inflat[s] = 1
        h = 0
        while h < len(flat):
            for _, j in neigh(flat[h]):
                if noflow[j] and not inflat[j] and z[j] == e:
                    inflat[j] = 1
                    flat.append(j)
            h += 1
        low, high = [], []
        lowseen = set()
        for i in flat:
            is_high = False
            for _, j in neigh(i):
                if z[j] > e:
                    is_high = True
                elif z[j] == e and not noflow[j] and j not in lowseen:
                    lowseen.add(j)
                    low.append(j)
            if is_high:
                high.append(i)
        if not low:
            die("flat without outlet (breach bug)")
        members = set(flat)
        # Away from higher ground: layer number counted from the high edge.
        away = {i: 1 for i in high}
        front = high
        layer = 1
        while front:
            nxt = []
            for i in front:
                for _, j in neigh(i):
                    if j in members and j not in away:
                        away[j] = layer + 1
                        nxt.append(j)
            front = nxt
            layer += 1
        top = max(away.values()) if away else 0
        # Towards lower ground: the outlets are layer 0 and keep mask 0.
        reached = set(low)
        front = low
        layer = 0
        while front:
            nxt = []
            layer += 1
            for i in front:
                for _, j in neigh(i):
                    if j in members and j not in reached:
                        reached.add(j)
                        nxt.append(j)
                        mask[j] = 2 * layer + (top - away[j] if j in away else 0)
            front = nxt

    # 4. D8 steepest descent; ties go to the first neighbour in NEIGH order.
    surf = [(z[i] << EPS_BITS) + mask[i] for i in range(n)]
    down = [-1] * n
    for i in range(n):
        best = 0.0
        bj = -1
        for k, j in neigh(i):
            drop = surf[i] - surf[j]
            if drop > 0:
                s = float(drop) * (INV_SQRT2 if k & 1 else 1.0)
                if s > best:
                    best = s
                    bj = j
        if bj < 0 and not on_edge(i):
            die("interior cell without outlet (flat bug)")
        down[i] = bj
    return down


def accumulate(down, n):
    """Cells draining through each cell, itself included; no recursion."""
    acc = [1] * n

    def add(j, d):
        acc[d] += acc[j]

    if not walk_downstream(down, add):
        die("flow directions contain a cycle")
    return acc


def write_file(path, data, mode="wb"):
    try:
        with open(path, mode) as f:
            f.write(data)
    except OSError as e:
        die("cannot write %s: %s" % (path, e))


def write_descriptor(path, nr, nc, width, lo, hi, pixel_text):
    write_file(path, ("%d\n%d\n%d\n%d\n%d\n" % (nr, nc, width, lo, hi)
                      + pixel_text).encode("ascii"))


def asc_header(nr, nc):
    return ("ncols %d\n" % nc + "nrows %d\n" % nr
            + "xllcorner %f\n" % XLL + "yllcorner %f\n" % YLL
            + "cellsize %f\n" % float(PIXEL_M) + NODATA_LINE)


def bmp_bytes(pix, nr, nc):
    pad = (nc + 3) // 4 * 4
    size_img = nr * pad
    out = bytearray()
    out += b"BM"
    out += struct.pack("<IHHI", 1078 + size_img, 0, 0, 1078)
    out += struct.pack("<IiiHHIIiiII", 40, nc, nr, 1, 8, 0, size_img,
                       10000, 10000, 0, 0)
    for i in range(256):
        out += bytes((i, i, i, 0))
    for r in range(nr - 1, -1, -1):
        out += bytes(pix[r * nc:(r + 1) * nc])
        out += bytes(pad - nc)
    assert len(out) == 1078 + size_img
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        die("usage: volcano_example.py MATRIX.txt OUTDIR THRESHOLD")
    src, outdir, thr_s = sys.argv[1:]
    try:
        thr = int(thr_s)
    except ValueError:
        die("threshold must be an integer")
    if thr < 1:
        die("threshold must be >= 1")
    rows = read_matrix(src)
    nr, nc = len(rows), len(rows[0])
    if (nr, nc) != (87, 61):
        die("expected an 87 x 61 matrix, got %d x %d" % (nr, nc))
    elev = [v for r in rows for v in r]
    n = nr * nc
    lo, hi = min(elev), max(elev)
    if lo <= 0 or hi > 32767:
        die("elevations must be positive and fit in 16 bits")
    os.makedirs(outdir, exist_ok=True)
    p = lambda name: os.path.join(outdir, name)

    # DEM: 32-bit decimetres, 16-bit metres, ASCII grid in metres.
    write_file(p("volcano_m4.raw"), struct.pack("<%di" % n, *[e * 10 for e in elev]))
    write_descriptor(p("volcano_m4.txt"), nr, nc, 4, lo * 10, hi * 10, "%d\n" % PIXEL_M)
    write_file(p("volcano_m2.raw"), struct.pack("<%dh" % n, *elev))
    write_descriptor(p("volcano_m2.txt"), nr, nc, 2, lo, hi, "%d\n" % PIXEL_M)
    write_file(p("volcano.asc"), (asc_header(nr, nc)
                                  + "".join("%f\t" % float(e) for e in elev)).encode("ascii"))

    # Network: D8 accumulation >= threshold.
    down = breach_and_d8(elev, nr, nc)
    acc = accumulate(down, n)
    net = [255 if a >= thr else 0 for a in acc]
    write_file(p("net.raw"), bytes(net))
    write_descriptor(p("net.txt"), nr, nc, 1, 0, 255, "%f\n" % float(PIXEL_M))
    write_file(p("net.bmp"), bmp_bytes(net, nr, nc))
    write_file(p("net.asc"), (asc_header(nr, nc)
                              + "".join("%d\t" % v for v in net)).encode("ascii"))

    nch = sum(1 for v in net if v)
    outlets = sum(1 for i in range(n) if net[i] and down[i] < 0)
    print("volcano: %d x %d, elevation %d..%d m, threshold %d cells, "
          "%d channel pixels, %d outlets" % (nr, nc, lo, hi, thr, nch, outlets))


if __name__ == "__main__":
    main()
