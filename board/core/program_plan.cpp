/*
 * Turns a task's command line into an argument vector plus the facts needed after the run. Both
 * planners split the line, match its first word without regard to case, and pass each path they
 * use through task_path; the first one refused ends the plan with nullopt and the reason in `why`.
 * The supervisor later reads `kind`, `file` and the unpack fields to decide where results go.
 */
#include "board/core/program_plan.h"

#include <algorithm>
#include <cctype>

#include "board/base/command_words.h"

namespace board {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::filesystem::path> task_path(const std::string& dos, const util::DosFs& fs, std::string& why) {
  std::string part;
  // The loop runs one step past the end so that the last component is checked too. Only a whole
  // component counts: A\..\B is refused, A..B is not.
  for (size_t i = 0; i <= dos.size(); ++i) {
    if (i == dos.size() || dos[i] == '\\' || dos[i] == '/') {
      if (part == "..") {
        why = "the path " + dos + " leaves its directory";
        return std::nullopt;
      }
      part.clear();
    } else {
      part += dos[i];
    }
  }
  if (dos.empty()) {
    why = "an empty path";
    return std::nullopt;
  }
  std::filesystem::path path = fs.resolve(dos);
  if (path.empty()) {
    why = "the path " + dos + " is on a drive the board does not map";
    return std::nullopt;
  }
  return path;
}

std::optional<ProgramPlan> plan_archiver(const std::string& line, const util::DosFs& fs, std::string& why) {
  std::vector<std::string> words = split_words(line);
  if (words.empty()) {
    why = "an empty command line";
    return std::nullopt;
  }
  std::string program = lower(words[0]);
  std::vector<std::string> args(words.begin() + 1, words.end());
  ProgramPlan plan;

  if (program == "zip" || program == "pkzip") {
    std::vector<std::string> names;
    // Switches are dropped, not passed on; an empty word stays as a name, so that task_path
    // refuses it.
    for (const auto& a : args)
      if (a.empty() || a[0] != '-') names.push_back(a);
    if (names.empty()) {
      why = "zip without an archive";
      return std::nullopt;
    }
    auto archive = task_path(names[0], fs, why);
    if (!archive) return std::nullopt;
    plan.argv = {"zip", "-j", archive->string()};
    for (size_t i = 1; i < names.size(); ++i) {
      // A word such as @LIST names a file of names. With -@ zip reads the names from standard
      // input, so the path goes into list_file and not into argv.
      if (names[i][0] == '@') {
        auto list = task_path(names[i].substr(1), fs, why);
        if (!list) return std::nullopt;
        plan.list_file = *list;
        plan.argv.push_back("-@");
        continue;
      }
      auto file = task_path(names[i], fs, why);
      if (!file) return std::nullopt;
      plan.argv.push_back(file->string());
    }
    return plan;
  }

  if (program == "unzip" || program == "pkunzip") {
    std::vector<std::string> names;
    std::optional<std::string> target;
    for (size_t i = 0; i < args.size(); ++i) {
      // The word after -d is consumed here, or `unzip -d OUT A.ZIP` would take OUT for the
      // archive. For pkunzip -d is dropped like any other switch.
      if (program == "unzip" && args[i] == "-d" && i + 1 < args.size()) {
        target = args[++i];
      } else if (args[i].empty() || args[i][0] != '-') {
        names.push_back(args[i]);
      }
    }
    if (names.empty()) {
      why = "unzip without an archive";
      return std::nullopt;
    }
    if (!target && names.size() > 1) target = names[1];
    auto archive = task_path(names[0], fs, why);
    if (!archive) return std::nullopt;
    // `pkunzip A.QWK MAIL` unpacks into MAIL; with no directory given, the "." stands for the
    // task's working directory.
    auto dir = task_path(target.value_or("."), fs, why);
    if (!dir) return std::nullopt;
    plan.argv = {"unzip", "-o", "-j", archive->string(), "-d", dir->string()};
    plan.unpack_archive = *archive;
    plan.unpack_target = *dir;
    return plan;
  }

  why = "the host runs no program named " + words[0];
  return std::nullopt;
}

std::optional<ProgramPlan> plan_transfer(const std::string& line, const util::DosFs& fs, std::string& why) {
  std::vector<std::string> words = split_words(line);
  if (words.empty()) {
    why = "an empty command line";
    return std::nullopt;
  }
  std::string program = lower(words[0]);
  std::vector<std::string> names;
  // A leading c of xmsend is dropped only when another word follows: `xmsend c A.ZIP` sends A.ZIP,
  // while `xmsend c` sends a file named c.
  for (size_t i = 1; i < words.size(); ++i)
    if (!(program == "xmsend" && lower(words[i]) == "c" && names.empty() && i + 1 < words.size()))
      names.push_back(words[i]);
  static const std::pair<const char*, const char*> kPrograms[] = {
      {"zmsend", "sz"}, {"ymsend", "sb"}, {"xmsend", "sx"}, {"zmrecv", "rz"}, {"ymrecv", "rb"}, {"xmrecv", "rx"}};
  auto it = std::find_if(std::begin(kPrograms), std::end(kPrograms), [&](auto& p) { return program == p.first; });
  if (it == std::end(kPrograms) || names.size() != 1) {
    why = "the loader runs no program " + line;
    return std::nullopt;
  }
  auto file = task_path(names[0], fs, why);
  if (!file) return std::nullopt;
  ProgramPlan plan;
  plan.file = *file;
  plan.protocol = std::string(1, char(std::toupper(static_cast<unsigned char>(program[0]))));
  if (program.substr(2) == "send") {
    plan.kind = ProgramPlan::Kind::send;
    plan.argv = {it->second, "-b", "-q", file->string()};
  } else {
    plan.kind = ProgramPlan::Kind::receive;
    // A receiver runs in a directory of its own; what it got is moved to the name the door gave.
    plan.argv = {it->second, "-b", "-q", "-R"};
    // Xmodem carries no file name, so rx must be given one; finish_program later moves the file it
    // finds to plan.file.
    if (program == "xmrecv") plan.argv.push_back("upload");
  }
  return plan;
}

}  // namespace board
