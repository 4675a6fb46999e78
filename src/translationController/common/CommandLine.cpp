// The translator's command line.
#include <libintl.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/BaseFuse.h"
#include "translationController/common/ConfigurationSequence.h"
#include "translationController/common/TranslatorConfig.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/InstallationPaths.h"

namespace {

constexpr char ARGUMENT_ZERO_OPTION[] = "-argv0";
// sizeof also counts the terminating zero, hence the minus one: "-argv0" takes 7 bytes and gives
// 6.
constexpr std::size_t ARGUMENT_ZERO_OPTION_LENGTH = sizeof ARGUMENT_ZERO_OPTION - 1;

// A word equal to the prefix matches too, so a bare "-f" counts as an "-f" word.
bool beginsWith(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

// What the command line says of the subject.
struct SubjectWords {
  // The value -1, or null for argumentZero, means that the word was not given; parseArgs tests for
  // exactly that.
  int keptF = -1;                      // index of the "-F" word
  int keptf = -1;                      // index of the "-f" word
  const char* argumentZero = nullptr;  // the word giving argument 0
  int pathIndex = -1;                  // the program path in the option form
  int argumentsStart = 0;              // first subject argument
};

// The descriptor form: the program path follows the start options the scan consumed.
void readDescriptorForm(int argc, char** argv, int consumed, SubjectWords& words) {
  // The extra one is for argv[0]. With consumed 1, the path is argv[2] and the words after it
  // start at index 3.
  if (consumed + 1 >= argc) reportWrongInvocation(argv);
  translatorConfig->programPath = argv[consumed + 1];
  int index = consumed + 2;
  // The order is fixed: an "-F" word is recognised only before an "-f" word. After one, it would
  // be taken as argument 0 below.
  if (index < argc && beginsWith(argv[index], "-F")) words.keptF = index++;
  if (index < argc && argv[index][0] == '-' && beginsWith(argv[index], "-f")) words.keptf = index++;
  if (index < argc && std::strcmp(argv[index], ARGUMENT_ZERO_OPTION) == 0) {
    // "-argv0", argument 0, and a word that is skipped.
    if (index + 1 < argc) words.argumentZero = argv[index + 1];
    // This may step past argc when words are missing; the limit at the end of the function brings
    // it back.
    index += 3;
  } else if (index < argc) {
    words.argumentZero = argv[index];
    index += 1;
  }
  words.argumentsStart = index < argc ? index : argc;
}

// The option form: options up to the first word without a hyphen, the program path.
void readOptionForm(int argc, char** argv, SubjectWords& words) {
  // Stays so when no path is found, which leaves no subject arguments.
  words.argumentsStart = argc;
  if (argc < 2) return;
  bool banner = false;
  int index = 1;
  // Stops at the first word without a hyphen, or at argc if there is none. When an option is
  // repeated, the last one counts.
  for (; index < argc && argv[index][0] == '-'; ++index) {
    const char* word = argv[index];
    if (beginsWith(word, "-D")) {
      programDescriptor = static_cast<std::int32_t>(std::strtol(word + 2, nullptr, 10));
    } else if (beginsWith(word, "-F")) {
      words.keptF = index;
    } else if (beginsWith(word, "-f")) {
      words.keptf = index;
    } else if (std::strcmp(word, ARGUMENT_ZERO_OPTION) == 0) {
      if (index + 1 >= argc) {
        // The value is missing, so the scan ends without a path. Unless an earlier "-b" prints the
        // banner, parseArgs then reports a wrong invocation.
        index = argc;
        break;
      }
      words.argumentZero = argv[++index];
    } else if (beginsWith(word, ARGUMENT_ZERO_OPTION)) {
      // The joined form, such as "-argv0name", is kept whole and parseArgs cuts the prefix off.
      // The exact comparison has to come first, since this test would match the bare option too.
      words.argumentZero = word;
    } else if (beginsWith(word, "-b")) {
      banner = true;
    } else {
      reportWrongInvocation(argv);
    }
  }
  // The banner waits until all options are read, so an unknown option after "-b" still ends as a
  // wrong invocation.
  if (banner) {
    std::printf("%s\n", BuildInfo::versionBanner());
    std::fflush(stdout);
    std::exit(0);
  }
  if (index < argc) {
    words.pathIndex = index;
    words.argumentsStart = index + 1;
  }
}

}  // namespace

char* locateTranslator(const char* linkPath, const char* argumentZero) {
  char path[PATH_MAX];
  // readlink writes no terminating zero; the limit of 4095 leaves room for the one added below.
  const ssize_t length = readlink(linkPath, path, 4095);
  if (length >= 0) {
    path[length] = '\0';
    // The result is a heap copy that the caller owns; parseArgs frees the previous one before
    // storing it.
    return strdup(path);
  }
  if (argumentZero != nullptr && realpath(argumentZero, path) != nullptr) return strdup(path);
  reportInternalError(":::Error: realpath() failed");
  return nullptr;
}

void parseArgs(int argc, char** argv, char** envp) {
  TranslatorConfig* config = translatorConfig;
  config->environment = envp;
  config->environmentCount = 0;
  while (envp[config->environmentCount] != nullptr) ++config->environmentCount;
  std::free(config->selfPath);
  config->selfPath = locateTranslator("/proc/self/exe", argc > 0 ? argv[0] : nullptr);

  SubjectWords words;
  int descriptor = -1;
  int consumed = 0;
  if (BaseFuse::findProgramDescriptor(argc, argv, envp, &descriptor, &consumed)) {
    programDescriptor = descriptor;
    readDescriptorForm(argc, argv, consumed, words);
  } else {
    readOptionForm(argc, argv, words);
  }

  // Both handed-over numbers are hexadecimal, unlike the decimal "-D": "-f1A" gives 26.
  if (words.keptf >= 0)
    config->handedOverf = static_cast<std::int32_t>(std::strtol(argv[words.keptf] + 2, nullptr, 16));
  if (words.keptF >= 0)
    config->handedOverF = static_cast<std::int32_t>(std::strtol(argv[words.keptF] + 2, nullptr, 16));

  // The descriptor form has already stored the path, while the option form only noted its index.
  if (config->programPath == nullptr) {
    if (words.pathIndex < 0) reportWrongInvocation(argv);
    config->programPath = argv[words.pathIndex];
  }

  const int argumentCount = argc - words.argumentsStart;
  // Two extra places hold argument 0 and the closing null. With argc 5 and argumentsStart 3 there
  // are 2 arguments, 4 places, and the null at index 3.
  char** subjectArgv = new char*[argumentCount + 2];
  bool ownsArgumentZero = false;
  if (words.argumentZero != nullptr) {
    const char* text = words.argumentZero;
    if (beginsWith(text, ARGUMENT_ZERO_OPTION)) text += ARGUMENT_ZERO_OPTION_LENGTH;
    subjectArgv[0] = strdup(text);
    // Tells setSubjectArguments that argument 0 is a separate heap copy; in the other branch it is
    // the configuration's own programPath.
    ownsArgumentZero = true;
  } else {
    subjectArgv[0] = config->programPath;
  }
  for (int i = 0; i < argumentCount; ++i) subjectArgv[1 + i] = argv[words.argumentsStart + i];
  subjectArgv[argumentCount + 1] = nullptr;
  config->setSubjectArguments(argumentCount + 1, subjectArgv, ownsArgumentZero);
}

// Does not return, and callers count on that: readDescriptorForm would otherwise read past the
// last word. It sets up locale and message domain itself because the command line is parsed before
// setUpMessages runs.
void reportWrongInvocation(char** argv) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(MESSAGE_DOMAIN, InstallationPaths::localeDirectory);
  char message[1024];
  std::snprintf(message, sizeof message,
                dgettext(MESSAGE_DOMAIN, "[%s][Error: 0014] Please invoke %s using the kelvap script.\n"),
                BuildInfo::productName, BuildInfo::productName);
  (void)!write(2, message, std::strlen(message));
  std::exit(1);
}
