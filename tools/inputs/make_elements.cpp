// make_elements: the initial-elements file ZEKINIT.DAT and the satellite
// description ZEK.SAT of a satellite's first run (make_elements -h).
#include "initial_elements_command.hpp"

int main(int argc, char** argv) { return slr::example::make_elements_main(argc, argv); }
