/*
 * Answers prompts in place of an operator: a test queues answers beforehand, and each question is
 * recorded, then answered from the front of its own queue. One mutex guards both queues and the
 * records, so questions can come from other threads while the test queues or reads.
 */
#include "support/recording_operator_prompt.h"

#include <utility>

namespace kiv {

void RecordingOperatorPrompt::QueueChoice(PromptChoice choice) {
  std::lock_guard<std::mutex> g(m_lock);
  m_choices.push_back(choice);
}

void RecordingOperatorPrompt::QueueFile(std::optional<std::string> path) {
  std::lock_guard<std::mutex> g(m_lock);
  m_files.push_back(std::move(path));
}

PromptChoice RecordingOperatorPrompt::AskMessage(const MessagePrompt& prompt) {
  std::lock_guard<std::mutex> g(m_lock);
  Record r;
  r.message = prompt;
  r.thread = std::this_thread::get_id();
  m_records.push_back(std::move(r));
  // With no choice queued the prompt's buttons decide; a queued choice is returned whatever the
  // buttons are.
  if (m_choices.empty()) return DefaultChoice(prompt.buttons);
  const PromptChoice c = m_choices.front();
  m_choices.erase(m_choices.begin());
  return c;
}

std::optional<std::string> RecordingOperatorPrompt::AskFile(const FilePrompt& prompt) {
  std::lock_guard<std::mutex> g(m_lock);
  Record r;
  r.isFile = true;
  r.file = prompt;
  r.thread = std::this_thread::get_id();
  m_records.push_back(std::move(r));
  // The question is already recorded, so Records shows it even when no answer was queued.
  if (m_files.empty()) return std::nullopt;
  std::optional<std::string> f = std::move(m_files.front());
  m_files.erase(m_files.begin());
  return f;
}

std::vector<RecordingOperatorPrompt::Record> RecordingOperatorPrompt::Records() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_records;
}

std::vector<std::string> RecordingOperatorPrompt::MessageTexts() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::string> texts;
  for (const Record& r : m_records) {
    if (!r.isFile) texts.push_back(r.message.text);
  }
  return texts;
}

}  // namespace kiv
