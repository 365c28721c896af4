/*
 * Hands the command line and process environment to `run_application`, whose result becomes the
 * exit code.
 */
#include <string>
#include <vector>

#include "app/shell/application.hpp"
#include "core/environment.hpp"

int main(int argc, char** argv) {
  return moxel::app::run_application(std::vector<std::string>(argv, argv + argc), moxel::core::process_environment());
}
