// Tests are added with the component they cover.
#include <gtest/gtest.h>
