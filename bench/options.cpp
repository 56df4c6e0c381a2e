#include "options.h"

#include <cstdlib>

#include "bench_common.h"

namespace bench {

void OptionParser::flag(const std::string& name, std::function<void()> apply) {
  options_.push_back({name, false, [apply](const std::string&) {
                        apply();
                        return true;
                      }});
}

void OptionParser::value(const std::string& name,
                         std::function<bool(const std::string&)> apply) {
  options_.push_back({name, true, std::move(apply)});
}

void OptionParser::text(const std::string& name, std::string& target) {
  value(name, [&target](const std::string& v) {
    target = v;
    return true;
  });
}

void OptionParser::texts(const std::string& name,
                         std::vector<std::string>& target) {
  value(name, [&target](const std::string& v) {
    target.push_back(v);
    return true;
  });
}

void OptionParser::count(const std::string& name, int& target) {
  value(name, [&target](const std::string& v) {
    target = std::atoi(v.c_str());
    return true;
  });
}

void OptionParser::number(const std::string& name, std::int64_t& target) {
  value(name, [&target](const std::string& v) {
    target = std::atoll(v.c_str());
    return true;
  });
}

void OptionParser::number(const std::string& name, std::uint64_t& target) {
  value(name, [&target](const std::string& v) {
    target = std::strtoull(v.c_str(), nullptr, 10);
    return true;
  });
}

void OptionParser::number(const std::string& name, double& target) {
  value(name, [&target](const std::string& v) {
    target = std::atof(v.c_str());
    return true;
  });
}

void OptionParser::mebibytes(const std::string& name, std::int64_t& bytes) {
  value(name, [&bytes](const std::string& v) {
    bytes = std::atoll(v.c_str()) * kMiB;
    return true;
  });
}

bool OptionParser::parse(const std::vector<std::string>& args) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") return false;
    const Option* option = nullptr;
    for (const Option& each : options_) {
      if (each.name == word) option = &each;
    }
    if (option == nullptr) return false;
    if (!option->takesValue) {
      option->apply(std::string());
      continue;
    }
    if (i + 1 >= args.size() || !option->apply(args[++i])) return false;
  }
  return true;
}

}  // namespace bench
