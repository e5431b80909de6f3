// globsol: the global solution program.
#include "global_solution/global_solution_run.hpp"
#include "record_files/errors.hpp"

int main() { return slr::run_program([] { slr::globsol_main(); }); }
