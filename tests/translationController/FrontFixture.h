/*
 * Gives tests a configuration front of their own and an argv array made from strings. FrontFixture
 * swaps a new front into the global pointer before a test and puts the earlier one back
 * afterwards; its helpers turn what the front holds into string vectors that are easy to compare.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuse/SyntheticStartStack.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/SecureStart.h"
#include "translationController/common/TranslatorConfig.h"

// Command-line words with their argv array; words after argc may be given to show that
// they are never read.
struct CommandLine {
  CommandLine(std::vector<std::string> words, std::vector<std::string> beyond = {}) : texts(std::move(words)) {
    // Counted before the extra words are appended, so argc leaves them out although argv goes on
    // to hold them.
    count = static_cast<int>(texts.size());
    texts.insert(texts.end(), beyond.begin(), beyond.end());
    // Pointers are taken last, since growing the vector can move the strings.
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
  }
  int argc() const { return count; }
  char** argv() { return pointers.data(); }

  std::vector<std::string> texts;
  std::vector<char*> pointers;
  int count;
};

// A fresh configuration front for each test, with the process-wide start state reset.
class FrontFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = translatorConfig;
    translatorConfig = new TranslatorConfig;
    programDescriptor = -1;
    secureStart = 0;
  }
  void TearDown() override {
    delete translatorConfig;
    translatorConfig = saved;
  }

  static std::vector<std::string> subjectArguments() {
    std::vector<std::string> words;
    for (int i = 0; i < translatorConfig->subjectArgc; ++i) words.push_back(translatorConfig->subjectArgv[i]);
    // Like argv itself, the subject's arguments must end in a null pointer at index argc.
    EXPECT_EQ(translatorConfig->subjectArgv[translatorConfig->subjectArgc], nullptr);
    return words;
  }

  static std::vector<std::string> recorded() {
    std::vector<std::string> settings;
    for (const LiteListNode<char*>* node = translatorConfig->getRecordedSettings().head; node != nullptr;
         node = node->next) {
      settings.push_back(node->item);
    }
    return settings;
  }

  TranslatorConfig* saved = nullptr;
};
