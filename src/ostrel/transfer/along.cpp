// Transfers along normals: two rays per point over the source's tree of rays, the nearest
// location for the points they miss, and the angle-weighted node normals of a target mesh.
#include "ostrel/transfer/along.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ostrel/detail/array_index.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/detail/parallel.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/trimesh_side.h"

namespace Ostrel {
namespace transfer {

// Points per range of the rays, as the batch calls of tri_side take them.
const std::int64_t kRange = 4096;

bool directionOf(const Real* n, vector& d) {
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return false;
    const Real m = std::max(std::fabs(n[0]), std::max(std::fabs(n[1]), std::fabs(n[2])));
    if (m == 0) return false;
    const Real x = n[0] / m, y = n[1] / m, z = n[2] / m;
    const Real l = std::sqrt(x * x + y * y + z * z);
    d = vector(x / l, y / l, z / l);
    return true;
}

namespace {

// The location of the closer hit of the rays from p along d and -d within maxDistance (at the
// same distance the one along d); none when both miss.
tri_location hitAlong(const locator::State& st, const tri_side& rays, const vector& p,
                      const vector& d, Real maxDistance) {
    const vector back = d * Real(-1);
    const tri_ray_hit up = rays.firstHit(p, d, 0, maxDistance);
    const tri_ray_hit down = rays.firstHit(p, back, 0, maxDistance);
    const bool takeDown = down.found() && (!up.found() || down.t < up.t);
    const tri_ray_hit& hit = takeDown ? down : up;
    if (!hit.found()) return tri_location();
    const vector at = p + (takeDown ? back : d) * hit.t;
    tri_location loc = st.source.location(static_cast<int>(hit.triangle), at, hit.t);
    if (loc.found()) std::copy(hit.weight, hit.weight + 3, loc.weight);
    return loc;
}

}  // namespace

Search nearestWithin(Real maxDistance, const tri_batch_options& batch) {
    Search search;
    search.maxDistance = maxDistance;
    search.batch = batch;
    return search;
}

Search searchOf(const tri_transfer_options& options, const Real* normals) {
    Search search;
    search.along = options.along;
    search.normals = normals;
    search.rays = options.rays;
    search.maxDistance = options.maxDistance;
    search.batch = options.batch;
    return search;
}

int checkRays(const tri_locator& source, const tri_side* rays) {
    return rays != nullptr && &rays->locator() != &source ? ERR_VALUE : 0;
}

const Real* normalsOf(const tri_mesh& target, const Real* given, std::vector<Real>& own) {
    if (given != nullptr) return given;
    own = nodeNormals(target);
    return own.data();
}

// The rays on the batch's threads, told as the first n of 2n items; then the nearest searches
// of the points they missed, told as the other n whatever their number.
void locateEach(const tri_locator& source, std::int64_t n, const locator::Points& points,
                const Search& search,
                const std::function<void(std::int64_t, const tri_location&)>& use,
                std::vector<char>& fellBack) {
    const locator::State& st = locator::stateOf(source);
    fellBack.assign(static_cast<std::size_t>(n), 0);
    if (search.along == TransferAlong::nearest) {
        locator::nearestEach(st, n, points, search.maxDistance, search.batch, use);
        return;
    }
    std::unique_ptr<tri_side> own;
    if (search.rays == nullptr) own = std::make_unique<tri_side>(source);
    const tri_side& rays = search.rays != nullptr ? *search.rays : *own;
    const tri_progress& told = search.batch.progress;
    tri_progress first;
    if (told) first = [&](std::int64_t done, std::int64_t) { told(done, 2 * n); };
    detail::forRanges(
        n, kRange, search.batch.threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                vector d;
                const tri_location loc =
                    directionOf(search.normals + 3 * i, d)
                        ? hitAlong(st, rays, points.at(i), d, search.maxDistance)
                        : tri_location();
                if (loc.found())
                    use(i, loc);
                else
                    fellBack[i] = 1;
            }
        },
        first);
    std::vector<std::int32_t> missed;
    for (std::int64_t i = 0; i < n; ++i)
        if (fellBack[i]) missed.push_back(static_cast<std::int32_t>(i));
    const std::int64_t m = static_cast<std::int64_t>(missed.size());
    std::vector<Real> xyz(3 * missed.size());
    for (std::int64_t k = 0; k < m; ++k) {
        const vector p = points.at(missed[k]);
        xyz[3 * k] = p.getx(), xyz[3 * k + 1] = p.gety(), xyz[3 * k + 2] = p.getz();
    }
    tri_progress second;
    if (told) second = [&](std::int64_t done, std::int64_t) { told(n + done * n / m, 2 * n); };
    locator::nearestEach(st, m, locator::Points::ofArray(xyz.data()), search.maxDistance,
                         {search.batch.threads, second},
                         [&](std::int64_t k, const tri_location& loc) { use(missed[k], loc); });
    if (told && m == 0 && n > 0) told(2 * n, 2 * n);
}

}  // namespace transfer

// Each triangle's unit normal added at its corners times the corner's angle, then each sum
// scaled to unit length (0 where it has no direction).
std::vector<Real> nodeNormals(const tri_mesh& mesh) {
    const std::int64_t nNode = mesh.getnNode() > 0 ? mesh.getnNode() : 0;
    std::vector<Real> normal(3 * static_cast<std::size_t>(nNode), 0);
    std::vector<Real> angles(static_cast<std::size_t>(nNode), 0);  // the weights summed
    const tri_node* first = nNode > 0 ? mesh.getNodePtr(0) : nullptr;
    for (int t = 0; t < mesh.getnTri(); ++t) {
        const tri_face* f = mesh.getTriPtr(t);
        std::int64_t k[3];
        detail::Vec3 v[3];
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            k[i] = detail::indexInArray(f->getNode(i), first, nNode);
            ok = k[i] >= 0;
            if (ok) v[i] = detail::toVec3(first[k[i]].getVector());
        }
        if (!ok) continue;
        const detail::Vec3 c = detail::cross(v[1] - v[0], v[2] - v[0]);
        const Real l = std::sqrt(detail::norm2(c));
        if (!(l > 0) || !std::isfinite(l)) continue;
        const detail::Vec3 unit = c * (1 / l);
        for (int i = 0; i < 3; ++i) {
            const Real a = detail::cornerAngle(v[i], v[(i + 1) % 3], v[(i + 2) % 3]);
            Real* to = &normal[3 * static_cast<std::size_t>(k[i])];
            to[0] += a * unit.x, to[1] += a * unit.y, to[2] += a * unit.z;
            angles[k[i]] += a;
        }
    }
    // A sum shorter than a rounding error of its terms has no direction: the node's triangles
    // cancel (a fold), and a unit vector made of the remainder would point anywhere.
    const Real cancelled = 1e-12;
    for (std::int64_t j = 0; j < nNode; ++j) {
        Real* n = &normal[3 * static_cast<std::size_t>(j)];
        vector d;
        const Real length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const bool has = length > cancelled * angles[j] && transfer::directionOf(n, d);
        n[0] = has ? d.getx() : 0, n[1] = has ? d.gety() : 0, n[2] = has ? d.getz() : 0;
    }
    return normal;
}

}  // namespace Ostrel
