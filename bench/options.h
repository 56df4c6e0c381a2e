// The one parser of the benchmark's command lines: the two suites' options
// and the roles of its second processes. Each option is named once with
// what it sets; "--name VALUE" takes the next word as its value.
#ifndef TANDRY_BENCH_OPTIONS_H
#define TANDRY_BENCH_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

class OptionParser {
 public:
  // An option without a value.
  void flag(const std::string& name, std::function<void()> apply);
  // An option with a value; `apply` returns false when the value is wrong.
  void value(const std::string& name,
             std::function<bool(const std::string&)> apply);

  void text(const std::string& name, std::string& target);
  void texts(const std::string& name, std::vector<std::string>& target);
  void count(const std::string& name, int& target);
  void number(const std::string& name, std::int64_t& target);
  void number(const std::string& name, std::uint64_t& target);
  void number(const std::string& name, double& target);
  // A value in MiB, stored in bytes.
  void mebibytes(const std::string& name, std::int64_t& bytes);

  // Applies `args` in order, so that later options override earlier ones.
  // False on --help or -h, on an unknown option, a missing or wrong value.
  bool parse(const std::vector<std::string>& args) const;

 private:
  struct Option {
    std::string name;
    bool takesValue = false;
    std::function<bool(const std::string&)> apply;
  };
  std::vector<Option> options_;
};

}  // namespace bench

#endif  // TANDRY_BENCH_OPTIONS_H
