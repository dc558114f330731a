/*
 * Starts helper programs without a shell, splits Windows-style command lines and builds the values
 * of desktop entries. ShellExecuteW hands its address to xdg-open through RunProgram and does not
 * wait for it. SplitCommandLine yields the UTF-16 argument list that DesktopExec takes, and
 * DesktopExec and DesktopValue both end in EscapeValue. The functions share no state.
 */
#include "platform/win/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/text/utf.h"

extern char** environ;

namespace movra::win {

int RunProgram(const std::vector<std::string>& argv, int wait_ms) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  // A detached thread waits for the child, which would otherwise stay a zombie until this process
  // ends. The caller gets 0 and never learns how the program ended.
  if (wait_ms < 0) {
    try {
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // reaps it
    } catch (const std::exception&) {  // no thread to be had: reaped at exit
    }
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs. The deadline is tested before sleeping,
  // so wait_ms 0 polls once and kills a child that is still running.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !space(line[i]))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        // Backslashes count in pairs only before a quote: three and a quote give one backslash and
        // a literal quote, two and a quote give one backslash and switch quoting.
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg += u'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';  // "" inside quotes is one quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        // Tested again because the run of backslashes may have ended at a blank, which closes an
        // unquoted argument.
        if (i < line.size() && (quoted || !space(line[i]))) arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

bool Reserved(char c) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  return reserved.find(c) != std::string::npos;
}

std::string QuoteArgument(const std::string& arg) {
  std::string out;
  // An empty argument would vanish from the command unless it is written as a pair of quotes.
  bool needs_quotes = arg.empty();
  for (char c : arg) needs_quotes |= Reserved(c);
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return needs_quotes ? "\"" + out + "\"" : out;
}

// The string-type escapes applied to a whole value.
std::string EscapeValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string DesktopExec(const std::vector<std::u16string>& args) {
  std::string exec;
  for (const auto& a : args) {
    if (!exec.empty()) exec += ' ';
    exec += (a == u"%1" || a == u"%L") ? std::string("%f") : QuoteArgument(text::ToUtf8(a));
  }
  // The second layer doubles the backslashes of the first: a$b is quoted as "a\$b" and stored as
  // "a\\$b".
  return EscapeValue(exec);
}

std::string DesktopValue(const std::string& s) { return EscapeValue(s); }

}  // namespace movra::win

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, int) {
  const auto result = [](ULONG_PTR v) { return reinterpret_cast<HINSTANCE>(v); };
  if (verb != nullptr && std::u16string_view(verb) != u"open") return result(31);
  if (file == nullptr || file[0] == 0 || file[0] == u'-') return result(2);
  const int rc = movra::win::RunProgram({"xdg-open", movra::text::ToUtf8(file)}, -1);
  return result(rc == 0 ? 42 : 31);
}
