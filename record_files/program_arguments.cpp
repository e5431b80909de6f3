/*
 * Decides from argv whether a program runs. With no arguments the run goes on; a lone -h or --help
 * prints the usage to `out`; anything else quotes every argument on `err` before the usage.
 */
#include "record_files/program_arguments.hpp"

#include "record_files/errors.hpp"

namespace slr {

namespace {

void write_text(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  // Adds a missing final newline and flushes, so the text is out before the program ends.
  if (!text.empty() && text.back() != '\n') std::fputc('\n', to);
  std::fflush(to);
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, const std::string& program,
                                       const std::string& usage, std::FILE* out, std::FILE* err) {
  if (argc <= 1 || argv == nullptr) return std::nullopt;
  const std::string first = argv[1] != nullptr ? argv[1] : "";
  if (argc == 2 && (first == "-h" || first == "--help")) {
    write_text(out, usage);
    return kExitNormal;
  }
  std::string refused;
  // The arguments a and "b c" give "a" "b c", each in double quotes. A null entry shows as empty
  // quotes.
  for (int i = 1; i < argc; ++i) refused += std::string(i > 1 ? " " : "") + "\"" + (argv[i] ? argv[i] : "") + "\"";
  write_text(err, program + ": " + (argc == 2 ? "unknown argument " : "unknown arguments ") + refused +
                      ": the program takes no arguments and has not run\n" + usage);
  return kExitStopped;
}

}  // namespace slr
