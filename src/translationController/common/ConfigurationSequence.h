#pragma once

// The configuration sequence of start-up, one operation per step, in this order:
//  1 shipped defaults, 2 platform probe, 3 the fixed configuration file, 4 command line,
//  5 configuration file, 6 aliasing fix-up, 7 environment (unless the start is secure),
//  8 run byte order, 9 vector unit and SSE, 10 trigger threshold, 11 locale and messages, 12 mode words.
class ConfigurationSequence {
 public:
  virtual ~ConfigurationSequence() = default;

  void run(int argc, char** argv, char** envp);

 protected:
  virtual void applyEditionDefaults();
  virtual void probeTargetPlatform(char** envp);
  virtual void findConfigFile();
  virtual void parseCommandLine(int argc, char** argv, char** envp);
  virtual void readConfigFile();
  virtual void fixLoadStoreAliasing();
  virtual void readEnvironment(char** envp);
  virtual void chooseRunByteOrder();
  virtual void limitSse();
  virtual void fixTriggerThreshold();
  virtual void setUpMessages();
  virtual void assignModeWords();

 private:
  bool hostVectorUnit = false;  // what the platform probe found
};

// LOAD_STORE_ALIASING goes off when none of its five refinements is on.
void settleLoadStoreAliasing();

// A negative TRIGGER_THRESHOLD becomes 0x7FFFFFFF.
void clampTriggerThreshold();

// The message domain of the translator.
extern const char* const MESSAGE_DOMAIN;  // "brannok-vexa"
