// Runs the case files: each case is a source, the image it must assemble to, the diagnostics it
// must print and, where it matters, the summary lines, the exit code and the instructions an
// independent disassembler must read back from the image.
//
//   # a comment
//   case a byte register with a value above 0FF keeps the low byte and warns
//     ADD BL, 0123           source lines are indented by two blanks and each is fed with a line
//                            feed; \r \n \t \\ and \xHH write bytes, and a line ending in a lone
//                            backslash gets no line feed
//   bytes 80 C3 23           the image, in as many lines as needed; 00*100 is 0x100 zero bytes
//   stderr warning:2:Overflow.
//   stdout Size of executable (.COM) is 3 bytes.    matched against the summary lines, in order;
//                            %d stands for any number and %s for an optional "s"
//   exit 0
//   decode add bl,0x23       the image read back by objdump, one instruction a line
//
// Without a bytes line the image must be empty, without a stderr line nothing may be printed
// there. A run prints a line like "212 passed, 0 failed" and fails when any case fails.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "tests/support/kept_run.h"

namespace {

struct Case {
  std::string file;
  int line = 0;
  std::string name;
  std::string source;
  std::string bytes;
  bool has_bytes = false;
  std::vector<std::string> stderr_lines;
  std::vector<std::string> stdout_lines;
  std::vector<std::string> decode;
  int exit_code = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string collapse(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_source_line(const std::string& text, std::string& out) {
  bool feed = true;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      out += text[k];
      continue;
    }
    if (k + 1 == text.size()) {
      feed = false;
      break;
    }
    char e = text[++k];
    if (e == 'r') {
      out += '\r';
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 't') {
      out += '\t';
    } else if (e == '\\') {
      out += '\\';
    } else if (e == 'x' && k + 2 < text.size() + 0 && hex_digit(text[k + 1]) >= 0 &&
               hex_digit(text[k + 2]) >= 0) {
      out += char(hex_digit(text[k + 1]) * 16 + hex_digit(text[k + 2]));
      k += 2;
    } else {
      return false;
    }
  }
  if (feed) out += '\n';
  return true;
}

bool parse_bytes(const std::string& text, std::string& out) {
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    size_t star = word.find('*');
    std::string hex = word.substr(0, star);
    if (hex.size() != 2 || hex_digit(hex[0]) < 0 || hex_digit(hex[1]) < 0) return false;
    long count = 1;
    if (star != std::string::npos) count = std::strtol(word.c_str() + star + 1, nullptr, 16);
    out.append(size_t(count), char(hex_digit(hex[0]) * 16 + hex_digit(hex[1])));
  }
  return true;
}

bool load(const std::string& path, std::vector<Case>& cases) {
  std::ifstream in(path);
  std::string text;
  int number = 0;
  Case* current = nullptr;
  while (std::getline(in, text)) {
    ++number;
    auto fail = [&](const char* why) {
      std::cerr << path << ":" << number << ": " << why << "\n";
      return false;
    };
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("case ", 0) == 0) {
      cases.push_back(Case{});
      current = &cases.back();
      current->file = path;
      current->line = number;
      current->name = text.substr(5);
      continue;
    }
    if (!current) return fail("expected a case line");
    if (text.rfind("  ", 0) == 0) {
      if (!parse_source_line(text.substr(2), current->source)) return fail("bad escape");
      continue;
    }
    size_t blank = text.find(' ');
    std::string key = text.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : text.substr(blank + 1);
    if (key == "bytes") {
      current->has_bytes = true;
      if (!parse_bytes(value, current->bytes)) return fail("bad bytes");
    } else if (key == "stderr") {
      current->stderr_lines.push_back(value);
    } else if (key == "stdout") {
      current->stdout_lines.push_back(value);
    } else if (key == "exit") {
      current->exit_code = std::atoi(value.c_str());
    } else if (key == "decode") {
      current->decode.push_back(collapse(value));
    } else {
      return fail("unknown line");
    }
  }
  return true;
}

// %d matches one or more digits, %s an optional "s"; everything else matches itself.
bool matches(const std::string& pattern, const std::string& text, size_t p = 0, size_t t = 0) {
  if (p == pattern.size()) return t == text.size();
  if (pattern.compare(p, 2, "%d") == 0) {
    size_t end = t;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (size_t stop = end; stop > t; --stop) {
      if (matches(pattern, text, p + 2, stop)) return true;
    }
    return false;
  }
  if (pattern.compare(p, 2, "%s") == 0) {
    if (t < text.size() && text[t] == 's' && matches(pattern, text, p + 2, t + 1)) return true;
    return matches(pattern, text, p + 2, t);
  }
  return t < text.size() && pattern[p] == text[t] && matches(pattern, text, p + 1, t + 1);
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (k == 64) return out + "...";
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(bytes[k]));
    out += buf;
  }
  return out;
}

// The image read back by objdump, one collapsed instruction text a line.
bool disassemble(const std::string& image, std::vector<std::string>& out, std::string& problem) {
  char path[] = "/tmp/korven-case-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    problem = "cannot create a temporary file";
    return false;
  }
  bool written = write(fd, image.data(), image.size()) == ssize_t(image.size());
  close(fd);
  if (!written) {
    unlink(path);
    problem = "cannot write a temporary file";
    return false;
  }
  std::string command =
      std::string("objdump -D -b binary -m i8086 -M intel --adjust-vma=0x100 ") + path + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buf[4096];
  for (size_t got; pipe && (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, got);
  int status = pipe ? pclose(pipe) : -1;
  unlink(path);
  if (status != 0) {
    problem = "objdump failed: " + text;
    return false;
  }
  bool body = false;
  for (const std::string& line : split_lines(text)) {
    if (line.find("<.data>:") != std::string::npos) {
      body = true;
      continue;
    }
    if (!body) continue;
    // address:<tab>bytes<tab>instruction; a line without the instruction continues the bytes
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    out.push_back(collapse(line.substr(tab2 + 1)));
  }
  return true;
}

using korven::testing::untimed;
using Outcome = korven::testing::KeptRun;

// The image goes to a temporary file, since only a regular file lets pass 2 write it and the last
// pass be left out; all_passes runs every pass whatever the output.
Outcome assemble(const std::string& source, bool all_passes) {
  korven::Assembler a;
  a.all_passes = all_passes;
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  return korven::testing::run_kept(a, korven::testing::ImageIn::kFile);
}

std::string run(const Case& c) {
  // Each case runs both ways: with the last pass left out where it may be, and with every pass.
  const Outcome fast = assemble(c.source, false), every = assemble(c.source, true);
  const std::string &got_image = fast.image, &got_console = fast.console,
                    &got_diagnostics = fast.diagnostics;
  const int code = fast.code;
  if (fast.image != every.image || fast.diagnostics != every.diagnostics ||
      untimed(fast.console) != untimed(every.console) || fast.code != every.code) {
    return "  leaving out the last pass changes the outcome: image " + hex(fast.image) +
           "\n  with every pass: " + hex(every.image) + "\n  diagnostics:\n" + fast.diagnostics +
           "  with every pass:\n" + every.diagnostics + "  summary:\n" + fast.console +
           "  with every pass:\n" + every.console;
  }

  std::ostringstream why;
  if (got_image != c.bytes) {
    why << "  bytes:    " << hex(got_image) << "\n  expected: " << hex(c.bytes) << "\n";
  }
  std::vector<std::string> diag = split_lines(got_diagnostics);
  if (diag != c.stderr_lines) {
    why << "  stderr:\n";
    for (auto& l : diag) why << "    " << l << "\n";
    why << "  expected:\n";
    for (auto& l : c.stderr_lines) why << "    " << l << "\n";
  }
  if (!c.stdout_lines.empty()) {
    std::vector<std::string> lines = split_lines(got_console);
    bool same = lines.size() == c.stdout_lines.size();
    for (size_t k = 0; same && k < lines.size(); ++k) same = matches(c.stdout_lines[k], lines[k]);
    if (!same) why << "  stdout:\n" << got_console << "  expected:\n";
    if (!same)
      for (auto& l : c.stdout_lines) why << "    " << l << "\n";
  }
  if (code != c.exit_code) why << "  exit code " << code << ", expected " << c.exit_code << "\n";
  if (!c.decode.empty()) {
    std::vector<std::string> text;
    std::string problem;
    if (!disassemble(c.bytes, text, problem)) {
      why << "  " << problem << "\n";
    } else if (text != c.decode) {
      why << "  the expected bytes read back as:\n";
      for (auto& l : text) why << "    " << l << "\n";
      why << "  but the case says:\n";
      for (auto& l : c.decode) why << "    " << l << "\n";
    }
  }
  return why.str();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "usage: run_cases <directory or .cases file>...\n";
    return 2;
  }
  std::vector<std::string> files;
  for (int k = 1; k < argc; ++k) {
    std::string path = argv[k];
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cases") == 0)
          files.push_back(path + "/" + name);
      }
      closedir(dir);
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const std::string& f : files) {
    if (!load(f, cases)) return 2;
  }
  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    std::string why = run(c);
    if (why.empty()) {
      ++passed;
    } else {
      ++failed;
      std::cout << "FAIL " << c.file << ":" << c.line << ": " << c.name << "\n" << why;
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 && passed > 0 ? 0 : 1;
}
