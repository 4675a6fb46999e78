#pragma once

#include <cstdint>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "utilities/common/LiteList.h"
#include "utilities/config/AbstractConfig.h"

// The configuration front: turns the command line, the configuration file and the
// environment into switch values and a description of the subject program. One instance
// exists from static initialisation until releaseTranslatorConfig.
class TranslatorConfig : public AbstractConfig {
 public:
  TranslatorConfig();
  ~TranslatorConfig() override;
  TranslatorConfig(const TranslatorConfig&) = delete;
  TranslatorConfig& operator=(const TranslatorConfig&) = delete;

  // Asks the program's switch handlers in their fixed order; true when one knows the name.
  bool set(const char* name, const char* value, int source) override;
  // Keeps "name=value" in recordedSettings.
  void recordSetting(const char* name, const char* value) override;
  // Every setting of a known switch from the file or the environment, in order.
  const LiteList<char*>& getRecordedSettings() const { return recordedSettings; }

  // Makes argv the subject's argument vector (subjectArgc entries, null-terminated); the
  // front owns the array and, when ownsArgumentZero is set, the text of entry 0.
  void setSubjectArguments(int argc, char** argv, bool ownsArgumentZero);
  // The same for an array made of strings the old one pointed to: a copied entry 0 stays
  // the front's when the new array still begins with it, and is freed otherwise.
  void replaceSubjectArguments(int argc, char** argv);

  char* selfPath;            // absolute path of the translator (owned)
  char* programPath;         // path of the subject program (in the argument vector)
  std::int32_t handedOverF;  // "-F" value, -1 when absent
  std::int32_t subjectArgc;
  char** subjectArgv;  // owned array; the entries are not owned, except a copied entry 0
  std::int32_t environmentCount;
  char** environment;                // the environment vector passed to main
  bool haveConfigFile;               // a configuration file is to be read
  char* configFileName;              // its absolute path (owned)
  std::int32_t handedOverf;          // "-f" value, -1 when absent
  LiteList<char*> recordedSettings;  // "NAME=value" texts (owned), nodes from recordedSettingsPool

 private:
  // What the error manager reads of the front (the log header's command line).
  class ErrorManagerView : public ErrorManagerLinks::ConfigurationFront {
   public:
    explicit ErrorManagerView(const TranslatorConfig* front) : front(front) {}
    virtual ~ErrorManagerView() = default;
    int subjectArgc() const override { return front->subjectArgc; }
    char* const* subjectArgv() const override { return front->subjectArgv; }
    void forEachRecordedSetting(void (*visit)(const char* setting, void* data), void* data) const override {
      for (const LiteListNode<char*>* node = front->recordedSettings.head; node != nullptr; node = node->next)
        visit(node->item, data);
    }

   private:
    const TranslatorConfig* front;
  };

  bool ownsArgumentZero;
  ErrorManagerView errorManagerView;
  LiteListPool<char*> recordedSettingsPool;
};

// The front, made before main.
extern TranslatorConfig* translatorConfig;

// An already opened subject program (-D or the descriptor form), -1 when none.
extern std::int32_t programDescriptor;

// The fixed configuration file read at start-up when it exists.
extern const char* const CONFIG_FILE_PATH;  // InstallationPaths::configFile

// The configuration sequence; the first step of start-up.
void configureTranslator(int argc, char** argv, char** envp);

// The command line: program descriptor or options, program path and subject arguments.
// "-b" prints the version banner and ends the process with status 0.
void parseArgs(int argc, char** argv, char** envp);

// Sets every switch named by an environment entry VEXA_CFG_<NAME>=<value>.
void applyEnvironmentSwitches(char** envp);

// Error 0014 on standard error, exit status 1.
[[noreturn]] void reportWrongInvocation(char** argv);

// Marks a configuration file to read and records its absolute path.
void setConfigFile(const char* path);

// setConfigFile, then reads the file at once and applies the fix-ups that depend on it.
void loadNamedConfigFile(const char* path);

// Releases every handler's switch values, in handler order, and deletes the front.
void releaseTranslatorConfig();

// The translator's own path: the target of linkPath (normally "/proc/self/exe"), else the
// real path of argumentZero; a copy the caller owns. Neither: internal error.
char* locateTranslator(const char* linkPath, const char* argumentZero);
