#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "views/operator_prompt.h"

namespace kiv {

// For tests: answers from queues (then as the default prompt does) and
// records every question with the thread that asked it.
class RecordingOperatorPrompt : public OperatorPrompt {
 public:
  struct Record {
    bool isFile = false;
    MessagePrompt message;  // when !isFile
    FilePrompt file;        // when isFile
    std::thread::id thread;
  };

  void QueueChoice(PromptChoice choice);
  void QueueFile(std::optional<std::string> path);

  PromptChoice AskMessage(const MessagePrompt& prompt) override;
  std::optional<std::string> AskFile(const FilePrompt& prompt) override;

  std::vector<Record> Records() const;
  std::vector<std::string> MessageTexts() const;

 private:
  mutable std::mutex m_lock;
  std::vector<PromptChoice> m_choices;
  std::vector<std::optional<std::string>> m_files;
  std::vector<Record> m_records;
};

}  // namespace kiv
