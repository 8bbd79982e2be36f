#include "download/AnsweredTargetLines.h"

bool AnsweredTargetLines::Current(Shard& shard, const Stamp& now)
{
    if (shard.stamp == now)
        return true;
    // A question stamped before the shard's lines is not answered by them, nor does it throw them away.
    if (!now.NotBefore(shard.stamp))
        return false;
    Empty(shard);
    shard.stamp = now;
    return true;
}

bool AnsweredTargetLines::Find(std::string_view line, const Stamp& now, std::string& out)
{
    const HashedText hashed = HashedText::Of(line);
    Shard& shard = m_shards[hashed.hash % cShards];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!Current(shard, now))
        return false;
    const auto found = shard.answers.find(hashed);
    if (found == shard.answers.end())
        return false;
    out.append(found->second.data(), found->second.size());
    ++shard.hits;
    return true;
}

void AnsweredTargetLines::Empty(Shard& shard)
{
    shard.answers.clear();
    shard.texts.clear();
    shard.bytes = 0;
}

void AnsweredTargetLines::Add(std::string_view line, std::string_view answer, const Stamp& stamp)
{
    if (line.size() > cLongestLine)
        return;
    const HashedText hashed = HashedText::Of(line);
    Shard& shard = m_shards[hashed.hash % cShards];
    std::lock_guard<std::mutex> lock(shard.mutex);
    // Found under an earlier stamp than the shard's: something may have changed since.
    if (!Current(shard, stamp))
        return;
    if (shard.answers.count(hashed) != 0)
        return;
    if (shard.bytes + line.size() + answer.size() > cMostBytesPerShard)
        Empty(shard);
    shard.bytes += line.size() + answer.size();
    std::string& text = shard.texts.emplace_back();
    text.reserve(line.size() + answer.size());
    text.append(line.data(), line.size());
    text.append(answer.data(), answer.size());
    const std::string_view kept(text);
    shard.answers.emplace(HashedText{hashed.hash, kept.substr(0, line.size())}, kept.substr(line.size()));
}

uint64_t AnsweredTargetLines::Hits() const
{
    uint64_t hits = 0;
    for (const Shard& shard : m_shards) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        hits += shard.hits;
    }
    return hits;
}
