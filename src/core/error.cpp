/*
 * Joins a ChainedError's messages, outermost first, into one text such as "a: b: c".
 */
#include "core/error.h"

namespace tarn {

std::string ChainedError::chain_text() const {
  std::string text = message_;
  for (const ChainedError* cause = this->cause(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

}  // namespace tarn
