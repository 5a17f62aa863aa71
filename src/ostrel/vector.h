// The three-component point and direction type of the library, and its arithmetic.
#ifndef OSTREL_VECTOR_H
#define OSTREL_VECTOR_H

#include "ostrel/export.h"
#include "ostrel/global.h"

namespace Ostrel {

/// A point or direction in 3D space: components x, y, z in that order, passed by value.
///
/// Default construction gives (0, 0, 0). Equality compares the components exactly, never
/// within a tolerance: node positions of one mesh are matched by it.
class OSTREL_API vector {
public:
    /// (0, 0, 0).
    vector();
    /// (x, y, z).
    vector(double x, double y, double z) : component{x, y, z} {}
    vector(const vector& right);
    vector& operator=(const vector& right);

    Real getx() const { return component[0]; }
    Real gety() const { return component[1]; }
    Real getz() const { return component[2]; }
    /// Writable references to the components.
    Real& x() { return component[0]; }
    Real& y() { return component[1]; }
    Real& z() { return component[2]; }

    /// Componentwise sum.
    vector operator+(const vector& right) const;
    /// This minus `right`, componentwise.
    vector operator-(const vector& right) const;
    /// Vector product, this x `right`.
    vector operator*(const vector& right) const;
    /// Every component multiplied by `s`.
    vector operator*(Real s) const;
    /// Every component divided by `s`.
    vector operator/(Real s) const;
    /// Euclidean length.
    Real norm() const;

private:
    Real component[3];
};

/// Scalar product.
OSTREL_API Real dotP(vector a, vector b);
/// True when all three components are exactly equal.
OSTREL_API bool operator==(const vector& a, const vector& b);

}  // namespace Ostrel

#endif
