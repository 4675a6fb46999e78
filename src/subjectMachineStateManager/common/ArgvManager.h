#pragma once

#include <cstddef>

#include "utilities/common/LiteList.h"

// An argument vector held as a list, so that the program path can be replaced and a
// script's interpreter put in front. A thread context holds one, empty until a subject
// execve builds its argument vector; the start of the process builds another.
class ArgvManager {
 public:
  struct Argument {
    char* text;
    bool ownsText;  // the text is the manager's (freed with free)
  };

  ArgvManager() : nodePool(new LiteListPool<Argument*>()), arguments(nodePool) {}
  ~ArgvManager();
  ArgvManager(const ArgvManager&) = delete;
  ArgvManager& operator=(const ArgvManager&) = delete;

  // Appends an argument, or puts it in front of the others; owned texts are the manager's
  // from now on.
  void append(char* text, bool owned);
  void prepend(char* text, bool owned);
  // Takes the first argument off the list (its length leaves the total); null when the
  // list is empty. The caller owns the entry (and its text when it is owned).
  Argument* takeFirst();
  // Drops every argument after the first; the total becomes the first one's length + 1.
  void keepOnlyFirst();
  // The list's texts as a null-terminated array in list order (argumentArray; the texts
  // stay the list's).
  char** buildArgumentArray();
  // Makes path the program: the first argument is dropped, the path as the subject sees it
  // (without the chroot root when it lies below it; not copied) goes to the head, and, when
  // given, second and then first are put in front of it (copied). The list then reads
  // first, second, path, then the old arguments after the old first one.
  void setProgramPath(const char* path, const char* first, const char* second);
  // The number of arguments in the list.
  std::size_t count() const;
  // Frees every argument (and its text when owned), the character buffer, the argument
  // array and the string array; the list is empty and the byte total 0 afterwards.
  void clear();
  // Frees the arguments and the node pool; the manager is unusable afterwards.
  void destroy();

  std::size_t totalBytes = 0;  // every argument's length plus 1
  LiteListPool<Argument*>* nodePool;
  LiteList<Argument*> arguments;
  char* characterBuffer = nullptr;  // new[]; freed by clear
  char** stringArray = nullptr;     // null-terminated new[] array of new[] strings; freed by clear
  char** argumentArray = nullptr;   // new[], built by buildArgumentArray; freed by clear
};
