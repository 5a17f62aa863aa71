// Arithmetic of the 3-component vector.
#include "ostrel/vector.h"

#include <cmath>

namespace Ostrel {

// Default construction gives the zero vector, which also serves as the origin.
vector::vector() : component{0.0, 0.0, 0.0} {}

vector::vector(const vector& right)
    : component{right.component[0], right.component[1], right.component[2]} {}

vector& vector::operator=(const vector& right) {
    component[0] = right.component[0];
    component[1] = right.component[1];
    component[2] = right.component[2];
    return *this;
}

vector vector::operator+(const vector& right) const {
    return vector(component[0] + right.component[0], component[1] + right.component[1],
                  component[2] + right.component[2]);
}

vector vector::operator-(const vector& right) const {
    return vector(component[0] - right.component[0], component[1] - right.component[1],
                  component[2] - right.component[2]);
}

// Cross product by the usual cofactor formula. Example: (1, 0, 0) * (0, 1, 0) gives (0 - 0, 0 - 0,
// 1 - 0) = (0, 0, 1), so operand order sets the sign.
vector vector::operator*(const vector& r) const {
    return vector(component[1] * r.component[2] - component[2] * r.component[1],
                  component[2] * r.component[0] - component[0] * r.component[2],
                  component[0] * r.component[1] - component[1] * r.component[0]);
}

vector vector::operator*(Real s) const {
    return vector(component[0] * s, component[1] * s, component[2] * s);
}

vector vector::operator/(Real s) const {
    return vector(component[0] / s, component[1] / s, component[2] / s);
}

// The squares are summed directly with no scaling, so components above roughly the square root of
// the largest Real overflow the sum to infinity.
Real vector::norm() const {
    return std::sqrt(component[0] * component[0] + component[1] * component[1] +
                     component[2] * component[2]);
}

Real dotP(vector a, vector b) {
    return a.getx() * b.getx() + a.gety() * b.gety() + a.getz() * b.getz();
}

// The comparison is componentwise and exact: -0 equals 0, and a vector holding NaN never equals
// anything, not even itself.
bool operator==(const vector& a, const vector& b) {
    return a.getx() == b.getx() && a.gety() == b.gety() && a.getz() == b.getz();
}

}  // namespace Ostrel
