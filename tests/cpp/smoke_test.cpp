#include <gtest/gtest.h>

#include <Eigen/Dense>

// Proves that the C++ test harness links against Eigen and runs.
TEST(Smoke, EigenIdentityIsUnitary) {
  Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(4, 4);
  EXPECT_TRUE((id.adjoint() * id).isIdentity());
}
