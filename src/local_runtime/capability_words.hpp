#pragma once
// The registered vocabulary of capability words: a fixed sorted list and open prefixes, the
// membership test, suggestions of the same family, and the vocabulary document.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace local_runtime::capability_words {

inline constexpr std::string_view kSchema = "orrery.capability-words.v1";

// The registered words, in ascending byte order.
inline constexpr std::array<std::string_view, 61> kWords = {"app.generate",
                                                            "br.compile",
                                                            "br.component.search",
                                                            "br.docs",
                                                            "br.lint",
                                                            "br.meta",
                                                            "br.preview",
                                                            "br.source",
                                                            "build.cmake",
                                                            "build.dotnet",
                                                            "build.go",
                                                            "build.gradle",
                                                            "build.just",
                                                            "build.make",
                                                            "build.maven",
                                                            "build.rust",
                                                            "cluster.helm",
                                                            "cluster.kubernetes",
                                                            "compute.cpu",
                                                            "compute.gpu",
                                                            "compute.memory",
                                                            "container.run",
                                                            "database.postgres",
                                                            "database.sqlite",
                                                            "device.android",
                                                            "document.convert",
                                                            "execute",
                                                            "extension.lsp",
                                                            "extension.mcp",
                                                            "factory.assemble",
                                                            "file.read",
                                                            "file.write",
                                                            "gpu.cuda",
                                                            "gpu.metal",
                                                            "gpu.nvidia",
                                                            "infra.terraform",
                                                            "llm.agent",
                                                            "llm.chat",
                                                            "media.audio",
                                                            "media.image",
                                                            "media.video",
                                                            "network.http",
                                                            "package.npm",
                                                            "package.pnpm",
                                                            "package.python",
                                                            "package.yarn",
                                                            "runtime.bun",
                                                            "runtime.deno",
                                                            "runtime.java",
                                                            "runtime.node",
                                                            "runtime.python",
                                                            "social.channels",
                                                            "social.media.upload",
                                                            "social.post.draft",
                                                            "social.post.publish",
                                                            "social.post.schedule",
                                                            "social.post.validate",
                                                            "storage.disk",
                                                            "vcs.git",
                                                            "vcs.github",
                                                            "workflow.run"};

// Prefixes under which any simple suffix is registered, in test order.
inline constexpr std::array<std::string_view, 5> kOpenPrefixes = {
    "code.lang.", "code.build.", "code.test.", "language.", "hand."};

// At most this many suggestions are offered.
inline constexpr std::size_t kMaxSuggestions = 8;

// True for an exact registered word, or for a word under an open prefix whose non-empty suffix
// holds only a-z, 0-9, "+", "-", "." and "_". Pure.
[[nodiscard]] bool capability_registered(std::string_view word);
// Up to 8 registered words of the same family (text before the first "."), in list order.
[[nodiscard]] std::vector<std::string_view> capability_suggestions(std::string_view word);
// The vocabulary document "orrery.capability-words.v1" as its exact text.
[[nodiscard]] std::string capability_words_json();

}  // namespace local_runtime::capability_words
