// make_elements: the initial-elements file ZEKINIT.DAT and the satellite
// description ZEK.SAT of a satellite's first run (make_elements -h).
#include "initial_elements_command.hpp"
#include "record_files/standard_descriptors.hpp"

int main(int argc, char** argv) {
  // Before anything else, as every program of the suite: no file of the
  // run may take the place of a closed screen or keyboard.
  slr::open_closed_standard_descriptors();
  return slr::example::make_elements_main(argc, argv);
}
