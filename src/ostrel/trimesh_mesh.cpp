// The mesh container: storage and lifecycle, access, lookup trees and neighbours (the point
// searches are in trimesh_search.cpp).

// The checked accessors assert in every build type (see OSTREL_CHECK_INDEX).
#undef NDEBUG
#include <cassert>

#include "ostrel/trimesh_mesh.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <new>

#include "ostrel/detail/large_block.h"
#include "ostrel/detail/node_ids.h"

namespace Ostrel {

// The range checks of the element accessors are part of the contract: they stop the program
// with the standard assertion report in every build type, NDEBUG or not, and name the function
// the same way whichever compiler built the library.
#if defined(__GLIBC__)
#define OSTREL_CHECK_INDEX(expr, function) \
    ((expr) ? void(0) : __assert_fail(#expr, __FILE__, __LINE__, function))
#else
#define OSTREL_CHECK_INDEX(expr, function)                                                     \
    ((expr) ? void(0)                                                                          \
            : (std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, \
                            function, #expr),                                                  \
               std::abort()))
#endif

// ---- lifecycle ------------------------------------------------------------------------------

namespace {

// A generation no mesh of the process has had.
std::uint64_t newGeneration() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

tri_mesh::tri_mesh()
    : generation_(newGeneration()), verbose_(false), nTri_(0), nEdge_(0), nNode_(0), tri_(nullptr),
      edge_(nullptr), node_(nullptr), normal_(nullptr), nodeToFace_(nullptr), nodeFaces_(nullptr),
      nNodeToFace_(0), unit_(1.0) {}

tri_mesh::~tri_mesh() { freeMemory(); }

void tri_mesh::freeMemory() {
    generation_ = newGeneration();
    delete[] tri_;
    tri_ = nullptr;
    delete[] node_;
    node_ = nullptr;
    delete[] edge_;
    edge_ = nullptr;
    delete[] normal_;
    normal_ = nullptr;
    releaseNodeToFace();
    nTri_ = nEdge_ = nNode_ = 0;
    treeNodePtr_.clear();
    treeEdgePtr_.clear();
    treeFacePtr_.clear();
}

void tri_mesh::reinitialize(int nNode, int nEdge, int nTri) {
    // A negative count is what array new itself refuses with std::bad_array_new_length; it is
    // refused here before anything is released, the same way with every compiler and
    // allocator (a sanitizer's allocator would stop the program on the size instead).
    if (nNode < 0 || nEdge < 0 || nTri < 0) throw std::bad_array_new_length();
    freeMemory();
    nNode_ = nNode;
    nEdge_ = nEdge;
    nTri_ = nTri;
    // A failed allocation leaves the arrays made so far installed and gives each missing array
    // the count 0, so that a checked accessor stops on its assertion instead of reaching
    // through a null array.
    try {
        node_ = new tri_node[nNode_];
        edge_ = new tri_edge[nEdge_];
        tri_ = new tri_face[nTri_];
    } catch (...) {
        if (node_ == nullptr) nNode_ = 0;
        if (edge_ == nullptr) nEdge_ = 0;
        if (tri_ == nullptr) nTri_ = 0;
        throw;
    }
}

void tri_mesh::swapContent(tri_mesh& other) {
    generation_ = newGeneration();
    other.generation_ = newGeneration();
    std::swap(nTri_, other.nTri_);
    std::swap(nEdge_, other.nEdge_);
    std::swap(nNode_, other.nNode_);
    std::swap(tri_, other.tri_);
    std::swap(edge_, other.edge_);
    std::swap(node_, other.node_);
    std::swap(normal_, other.normal_);
    std::swap(nodeToFace_, other.nodeToFace_);
    std::swap(nodeFaces_, other.nodeFaces_);
    std::swap(nNodeToFace_, other.nNodeToFace_);
    treeNodePtr_.clear();
    treeEdgePtr_.clear();
    treeFacePtr_.clear();
    other.treeNodePtr_.clear();
    other.treeEdgePtr_.clear();
    other.treeFacePtr_.clear();
}

// ---- name, verbose mode, counts, access -----------------------------------------------------

void tri_mesh::setName(const char* fname) { name_ = fname != nullptr ? fname : ""; }
void tri_mesh::setName(const std::string& fname) { name_ = fname; }
const char* tri_mesh::getName() const { return name_.c_str(); }

void tri_mesh::setVerbose(bool r) {
    verbose_ = r;
    std::cout << (r ? "Verbose mode is set!\n" : "Verbose mode is disabled!\n");
}

int tri_mesh::getnNode() const { return nNode_; }
int tri_mesh::getnEdge() const { return nEdge_; }
int tri_mesh::getnTri() const { return nTri_; }

tri_face* tri_mesh::getTriPtr(int i) const { return tri_ + i; }
tri_edge* tri_mesh::getEdgePtr(int i) const { return edge_ + i; }
tri_node* tri_mesh::getNodePtr(int i) const { return node_ + i; }

// The expressions are written as the assertion report shows them; keep the formatter away.
// clang-format off
tri_face& tri_mesh::getTri(int i) {
    OSTREL_CHECK_INDEX(i>=0 && i<nTri_, "Ostrel::tri_face& Ostrel::tri_mesh::getTri(int)");
    return tri_[i];
}

tri_edge& tri_mesh::getEdge(int i) {
    OSTREL_CHECK_INDEX(i>=0 && i<nEdge_, "Ostrel::tri_edge& Ostrel::tri_mesh::getEdge(int)");
    return edge_[i];
}

tri_node& tri_mesh::getNode(int i) {
    OSTREL_CHECK_INDEX(i>=0 && i<nNode_, "Ostrel::tri_node& Ostrel::tri_mesh::getNode(int)");
    return node_[i];
}
// clang-format on

TriNormalDirection tri_mesh::getNormal(int i) const { return normal_[i]; }
Real tri_mesh::getUnit() const { return unit_; }

void tri_mesh::setTriPtr(tri_face* input) {
    tri_ = input;
    generation_ = newGeneration();
}
void tri_mesh::setEdgePtr(tri_edge* input) {
    edge_ = input;
    generation_ = newGeneration();
}
void tri_mesh::setNodePtr(tri_node* input) {
    node_ = input;
    generation_ = newGeneration();
}

std::uint64_t tri_mesh::getGeneration() const { return generation_; }

void tri_mesh::setTri(tri_face* input) {
    if (input == nullptr || tri_ == nullptr) return;
    const int i = input->getId();
    if (i >= 0 && i < nTri_) tri_[i] = *input;
}

void tri_mesh::setEdge(tri_edge* input) {
    if (input == nullptr || edge_ == nullptr) return;
    const int i = input->getId();
    if (i >= 0 && i < nEdge_) edge_[i] = *input;
}

void tri_mesh::setNode(tri_node* input) {
    if (input == nullptr || node_ == nullptr) return;
    const int i = input->getId();
    if (i >= 0 && i < nNode_) node_[i] = *input;
}

// ---- reporting ------------------------------------------------------------------------------

void tri_mesh::printSummary(std::ostream& out) const {
    out << "*****************Summary of Triangle Mesh ************************\n";
    out << "Number of Node:\t" << nNode_ << "\n";
    out << "Number of Edge:\t" << nEdge_ << "\n";
    out << "Number of Tri:\t" << nTri_ << "\n";
}

int tri_mesh::memCost() const {
    const long long bytes =
        static_cast<long long>(nTri_) * static_cast<long long>(sizeof(tri_face)) +
        static_cast<long long>(nNode_) * static_cast<long long>(sizeof(tri_node)) +
        static_cast<long long>(nEdge_) * static_cast<long long>(sizeof(tri_edge));
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

// ---- lookup trees and flags -----------------------------------------------------------------

void tri_mesh::buildNodeTree() {
    std::set<tri_node*, tri_sort> tree;  // built aside: exhausted memory leaves the old tree
    for (int i = 0; i < nNode_; ++i) tree.insert(node_ + i);
    treeNodePtr_.swap(tree);
}

void tri_mesh::buildEdgeTree() {
    std::set<tri_edge*, tri_sort> tree;  // built aside: exhausted memory leaves the old tree
    for (int i = 0; i < nEdge_; ++i) tree.insert(edge_ + i);
    treeEdgePtr_.swap(tree);
}

void tri_mesh::buildFaceTree() {
    std::set<tri_face*, tri_sort> tree;  // built aside: exhausted memory leaves the old tree
    for (int i = 0; i < nTri_; ++i) tree.insert(tri_ + i);
    treeFacePtr_.swap(tree);
}

tri_node* tri_mesh::findNode(tri_node* input) {
    const auto it = treeNodePtr_.find(input);
    return it != treeNodePtr_.end() ? *it : nullptr;
}

tri_edge* tri_mesh::findEdge(tri_edge* input) {
    const auto it = treeEdgePtr_.find(input);
    return it != treeEdgePtr_.end() ? *it : nullptr;
}

tri_face* tri_mesh::findTri(tri_face* input) {
    const auto it = treeFacePtr_.find(input);
    return it != treeFacePtr_.end() ? *it : nullptr;
}

std::vector<int> tri_mesh::getFlagVector() const {
    std::set<int> flags;
    for (int i = 0; i < nTri_; ++i) flags.insert(tri_[i].getFlag());
    std::vector<int> result(flags.size());
    std::copy(flags.begin(), flags.end(), result.begin());
    return result;
}

// ---- neighbours -----------------------------------------------------------------------------

void tri_mesh::releaseNodeToFace() {
    detail::releaseLarge(nodeToFace_);
    nodeToFace_ = nullptr;
    detail::releaseLarge(nodeFaces_);
    nodeFaces_ = nullptr;
    nNodeToFace_ = 0;
}

bool tri_mesh::buildNodeToFace() {
    // The lists held before stay until the new ones are made, so that exhausted memory leaves
    // them; a refusal leaves the mesh without lists.
    const auto refuse = [this] {
        releaseNodeToFace();
        return false;
    };
    if ((nNode_ > 0 && node_ == nullptr) || (nTri_ > 0 && tri_ == nullptr)) return refuse();
    // An id above the bound is refused, so a sparse numbering cannot make the array huge; the
    // largest int is refused too, as the list count would not fit in an int.
    const long long bound = detail::maxNodeId(nNode_);
    long long maxId = -1;
    for (int i = 0; i < nNode_; ++i) {
        const int id = node_[i].getId();
        if (id < 0 || id > bound || id == INT_MAX) return refuse();
        maxId = std::max(maxId, static_cast<long long>(id));
    }
    const int nList = static_cast<int>(maxId + 1);
    std::vector<char> used(static_cast<std::size_t>(nList), 0);
    for (int i = 0; i < nNode_; ++i) {
        char& u = used[static_cast<std::size_t>(node_[i].getId())];
        if (u != 0) return refuse();
        u = 1;
    }
    for (int t = 0; t < nTri_; ++t) {
        for (int j = 0; j < 3; ++j) {
            const tri_node* n = tri_[t].getNode(j);
            if (n == nullptr || n->getId() < 0 || n->getId() >= nList) return refuse();
        }
    }

    // A counting sort of the corners by node id: every list is a run of one array, filled in
    // ascending triangle order, so a node's triangles come out ascending.
    // Both arrays hold trivial types; they come from allocateLarge and go back to releaseLarge.
    const auto release = [](void* p) { detail::releaseLarge(p); };
    std::unique_ptr<FaceRun, decltype(release)> runs(
        static_cast<FaceRun*>(detail::allocateLarge(sizeof(FaceRun) * std::size_t(nList))),
        release);
    std::unique_ptr<tri_face*, decltype(release)> faces(
        static_cast<tri_face**>(
            detail::allocateLarge(sizeof(tri_face*) * 3 * static_cast<std::size_t>(nTri_))),
        release);
    std::vector<int> fill(static_cast<std::size_t>(nList) + 1, 0);
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) ++fill[static_cast<std::size_t>(tri_[t].getNode(j)->getId())];
    int start = 0;
    for (int k = 0; k < nList; ++k) {
        const int count = fill[k];
        fill[k] = start;
        runs.get()[k].first = faces.get() + start;
        start += count;
        runs.get()[k].last = faces.get() + start;
    }
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) faces.get()[fill[tri_[t].getNode(j)->getId()]++] = tri_ + t;
    releaseNodeToFace();
    nodeToFace_ = runs.release();
    nodeFaces_ = faces.release();
    nNodeToFace_ = nList;
    return true;
}

std::list<const tri_face*> tri_mesh::getNeighbourTriangles(const tri_face* fc) const {
    std::list<const tri_face*> result;
    if (fc == nullptr) return result;
    for (int j = 0; j < 3; ++j) {
        const tri_node* node = fc->getNode(j);
        if (node == nullptr || nodeToFace_ == nullptr) continue;
        const int iNodeId = node->getId();
        if (iNodeId < 0 || iNodeId >= nNodeToFace_) continue;
        for (const tri_face* f : nodeToFace_[iNodeId])
            if (f != fc) result.push_back(f);
    }
    return result;
}

}  // namespace Ostrel
