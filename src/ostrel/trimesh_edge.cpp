// The edge record: node slots, triangle binding and geometry.
#include "ostrel/trimesh_edge.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

// A new array of `n` node slots (none for n <= 0) holding the first `have` pointers of `from`
// and null after them. An edge's count may exceed the slots its array really has (setnNode
// without InitNode), so only the slots that exist are read.
tri_node** copyNodes(tri_node* const* from, int have, int n) {
    const int size = n > 0 ? n : 0;
    tri_node** to = new tri_node*[size]();
    std::copy(from, from + std::min(have, size), to);
    return to;
}

tri_face** copyFaces(tri_face* const* from, int n) {
    if (n == 0) return nullptr;
    tri_face** to = new tri_face*[n];
    std::copy(from, from + n, to);
    return to;
}

}  // namespace

tri_edge::tri_edge()
    : nNode_(0), nodePtr_(nullptr), id_(NOT_NUMBERED), tri_(nullptr), nTri_(0), nNodeSlot_(0) {
    setnNode(2);
    InitNode();
    setNode(0, nullptr);
    setNode(1, nullptr);
    cnt_[0] = cnt_[1] = -1;
    localCnt_[0] = localCnt_[1] = -1;
}

tri_edge::tri_edge(tri_node* a, tri_node* b)
    : nNode_(0), nodePtr_(nullptr), id_(NOT_NUMBERED), tri_(nullptr), nTri_(0), nNodeSlot_(0) {
    setnNode(2);
    InitNode();
    setNode(0, a);
    setNode(1, b);
    cnt_[0] = cnt_[1] = 0;
    localCnt_[0] = localCnt_[1] = 0;
}

tri_edge::tri_edge(const tri_edge& right)
    : nNode_(right.nNode_), nodePtr_(copyNodes(right.nodePtr_, right.nNodeSlot_, right.nNode_)),
      id_(right.id_), tri_(nullptr), nTri_(0), nNodeSlot_(right.nNode_ > 0 ? right.nNode_ : 0) {
    cnt_[0] = right.cnt_[0];
    cnt_[1] = right.cnt_[1];
    localCnt_[0] = right.localCnt_[0];
    localCnt_[1] = right.localCnt_[1];
    try {
        tri_ = copyFaces(right.tri_, right.nTri_);
    } catch (...) {
        delete[] nodePtr_;  // the destructor does not run for a half-built edge
        throw;
    }
    nTri_ = right.nTri_;
}

tri_edge& tri_edge::operator=(const tri_edge& right) {
    if (this == &right) return *this;
    // Allocate first so that a failed allocation leaves the target intact.
    tri_node** nodes = copyNodes(right.nodePtr_, right.nNodeSlot_, right.nNode_);
    tri_face** faces = nullptr;
    try {
        faces = copyFaces(right.tri_, right.nTri_);
    } catch (...) {
        delete[] nodes;
        throw;
    }
    delete[] nodePtr_;
    delete[] tri_;
    id_ = right.id_;
    nNode_ = right.nNode_;
    nodePtr_ = nodes;
    nNodeSlot_ = right.nNode_ > 0 ? right.nNode_ : 0;
    cnt_[0] = right.cnt_[0];
    cnt_[1] = right.cnt_[1];
    localCnt_[0] = right.localCnt_[0];
    localCnt_[1] = right.localCnt_[1];
    nTri_ = right.nTri_;
    tri_ = faces;
    return *this;
}

tri_edge::~tri_edge() {
    delete[] nodePtr_;
    delete[] tri_;
}

void tri_edge::setnNode(int n) { nNode_ = n; }

void tri_edge::InitNode() {
    delete[] nodePtr_;
    nodePtr_ = nullptr;
    nNodeSlot_ = 0;
    nodePtr_ = new tri_node*[nNode_ > 0 ? nNode_ : 0]();
    nNodeSlot_ = nNode_ > 0 ? nNode_ : 0;
}

void tri_edge::setNode(int i, tri_node* nd) { nodePtr_[i] = nd; }
tri_node* tri_edge::getNode(int i) const { return nodePtr_[i]; }
int tri_edge::getNNode() const { return nNode_; }
void tri_edge::setId(int i) { id_ = i; }
int tri_edge::getId() const { return id_; }

int tri_edge::findLocalId(const tri_node* node) const {
    const int n = std::min(nNode_, nNodeSlot_);
    for (int i = 0; i < n; ++i)
        if (nodePtr_[i] == node) return i;
    return -1;
}

// ---- triangle slots -------------------------------------------------------------------------

void tri_edge::setNTri(int n) {
    if (n < 0 || n == nTri_) return;
    tri_face** slots = n > 0 ? new tri_face*[n]() : nullptr;
    delete[] tri_;
    tri_ = slots;
    nTri_ = n;
}

int tri_edge::getNTri() const { return nTri_; }

void tri_edge::setTri(int n, tri_face* f) {
    if (n < 0 || n == std::numeric_limits<int>::max()) return;  // n + 1 slots must be countable
    if (n < nTri_) {
        tri_[n] = f;
        return;
    }
    tri_face** tmp = new tri_face*[n + 1]();
    std::copy(tri_, tri_ + nTri_, tmp);
    tmp[n] = f;
    delete[] tri_;
    tri_ = tmp;
    nTri_ = n + 1;
}

tri_face* tri_edge::getTri(int n) const { return (n >= 0 && n < nTri_) ? tri_[n] : nullptr; }

void tri_edge::addTriangle(tri_face* input) {
    for (int i = 0; i < nTri_; ++i) {
        if (tri_[i] == nullptr) {
            tri_[i] = input;
            return;
        }
        if (*tri_[i] == *input) return;
    }
    std::cout << "error! Try to bind more than 2 triangles to edge \n";
}

tri_face* tri_edge::findOtherTriangle(const tri_face* input) const {
    // A face always equals itself, so the pointer test only saves the corner comparison.
    tri_face* s0 = nTri_ > 0 ? tri_[0] : nullptr;
    tri_face* s1 = nTri_ > 1 ? tri_[1] : nullptr;
    if (s0 != nullptr && (input == s0 || *input == *s0)) return s1;
    if (s1 != nullptr && (input == s1 || *input == *s1)) return s0;
    return nullptr;
}

int tri_edge::bindTriangle(tri_face* tria, tri_face* trib) {
    int flag[2] = {0, 0};
    // An edge without its two nodes, or a face without its three corners, matches no side:
    // the pair is then reported, never dereferenced.
    const bool hasNodes = nodePtr_[0] != nullptr && nodePtr_[1] != nullptr;
    const vector p0 = hasNodes ? nodePtr_[0]->getVector() : vector();
    const vector p1 = hasNodes ? nodePtr_[1]->getVector() : vector();
    tri_face* faces[2] = {tria, trib};
    for (int k = 0; k < 2; ++k) {
        tri_face* f = faces[k];
        if (f == nullptr || !hasNodes) continue;
        const tri_node* q[3] = {f->getNode(0), f->getNode(1), f->getNode(2)};
        if (q[0] == nullptr || q[1] == nullptr || q[2] == nullptr) continue;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const vector qi = q[i]->getVector();
            const vector qj = q[j]->getVector();
            if (p0 == qi && p1 == qj) {
                setTri(0, f);
                flag[k] = -1;
                break;
            }
            if (p1 == qi && p0 == qj) {
                setTri(1, f);
                flag[k] = +1;
                break;
            }
        }
    }

    int result = 0;
    if (tria != nullptr && trib != nullptr) {
        if (flag[0] * flag[1] >= 0) result = -1;
    } else if (tria != nullptr) {
        if (flag[0] == 0) result = -2;
    } else if (trib != nullptr) {
        if (flag[1] == 0) result = -3;
    }
    if (result != 0) {
        std::cout << "Warning: binding is problematic...\n";
        printEdge(this);
        if (tria != nullptr) printTri(tria);
        if (trib != nullptr) printTri(trib);
    }
    return result;
}

void tri_edge::setCnt(int i, int j) { cnt_[i] = j; }
int tri_edge::getCnt(int i) const { return cnt_[i]; }

// ---- geometry -------------------------------------------------------------------------------

vector tri_edge::getEdgeVector() const {
    return nodePtr_[nNode_ - 1]->getVector() - nodePtr_[0]->getVector();
}

vector tri_edge::getMidPoint() const {
    return (nodePtr_[0]->getVector() + nodePtr_[1]->getVector()) * 0.5;
}

vector tri_edge::getVector() const { return nodePtr_[1]->getVector() - nodePtr_[0]->getVector(); }

Real tri_edge::getLength() const {
    Real result = 0.0;
    for (int i = 0; i + 1 < nNode_; ++i)
        result = result + (nodePtr_[i]->getVector() - nodePtr_[i + 1]->getVector()).norm();
    return result;
}

Real tri_edge::distanceExt(vector a) const {
    const vector thisVec = getVector();
    const vector aToThis = a - nodePtr_[0]->getVector();
    const Real len = thisVec.norm();
    if (len == 0.0) return aToThis.norm();  // coinciding nodes: no line, distance to the node
    const Real Height = (aToThis * thisVec).norm() / len;
    return Height;
}

Real tri_edge::distance(vector a) const {
    const vector aToNode0 = a - nodePtr_[0]->getVector();
    const vector aToNode1 = a - nodePtr_[1]->getVector();
    const vector thisVec = getVector();
    const Real dotA0This = dotP(aToNode0, thisVec);
    const Real dotA1This = dotP(aToNode1, thisVec);
    const Real flag = dotA0This * dotA1This;
    if (flag >= 0) {
        if (dotA0This >= 0 && dotA1This >= 0) return aToNode1.norm();
        if (dotA0This <= 0 && dotA1This <= 0) return aToNode0.norm();
    }
    return distanceExt(a);
}

Real tri_edge::getDistance(vector nn) const {
    vector L[2];
    L[0] = nn - nodePtr_[0]->getVector();
    L[1] = nn - nodePtr_[1]->getVector();
    const vector ll = getVector();
    const Real flag = dotP(L[0], ll) * dotP(L[1], ll);
    if (flag <= 0) {
        const Real divisor = getLength() * L[0].norm();
        if (divisor == 0.0) return std::min(L[0].norm(), L[1].norm());  // 0/0: nearest end
        const Real sin0 = (L[0] * getVector()).norm() / divisor;
        return L[0].norm() * sin0;
    }
    const Real l0 = L[0].norm();
    const Real l1 = L[1].norm();
    return l1 > l0 ? l0 : l1;
}

namespace {

// "(x,y,z)", or "()" for an empty node slot.
void printPosition(const tri_node* n) {
    if (n == nullptr) {
        std::cout << "()";
        return;
    }
    std::cout << "(" << n->getx() << "," << n->gety() << "," << n->getz() << ")";
}

}  // namespace

void printEdge(tri_edge* iedgep) {
    std::cout << "Print Edge:\n";
    printPosition(iedgep->getNode(0));
    std::cout << "\t\t";
    printPosition(iedgep->getNode(1));
    std::cout << "\n";
}

}  // namespace Ostrel
