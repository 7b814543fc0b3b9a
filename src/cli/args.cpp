/*
 * Turns the raw arguments into Options in one left-to-right pass: flags set fields and every other
 * word stays positional in order. -h and -v put their word at the front, so of "-v -h" the later
 * one, help, comes first; --init appends "init" where it stands.
 */
#include "cli/args.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

namespace cli {

base::Result<Options> parseArgs(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-y" || a == "--yes") {
      o.yes = true;
    } else if (a == "--here") {
      o.here = true;
    } else if (a == "-l" || a == "--lang" || a == "-c" || a == "--profile") {
      // The next word is taken as it is, even one like "-y".
      if (i + 1 == args.size()) return base::Error(a + " needs a value");
      (a == "-l" || a == "--lang" ? o.lang : o.profile) = args[++i];
    } else if (a == "-h" || a == "--help") {
      o.rest.insert(o.rest.begin(), "help");
    } else if (a == "-v" || a == "--version") {
      o.rest.insert(o.rest.begin(), "version");
    } else if (a == "--init") {
      o.rest.push_back("init");
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

void applyAlias(Options& options, const std::string& argv0) {
  std::string name = base::toLower(base::baseName(argv0));
  if (base::endsWith(name, ".exe")) name.resize(name.size() - 4);
  if (name == "printfile") options.rest.insert(options.rest.begin(), "printfile");
}

}  // namespace cli
