#include "platform/FileLineReader.h"

#include "text/ProcessEncodings.h"

FileLineReader::FileLineReader(const FileLocation& location)
    : m_path(location, false), m_loop(Data(m_buffer, m_buffer + sizeof m_buffer), GetLocalEncoding())
{
    m_loop.Start(m_path, 0);
    ++*this;
}

FileLineReader& FileLineReader::operator++()
{
    m_unfinished = !m_loop.AtEnd();
    if (!m_unfinished) {
        m_assembled = AutoUString<UTF8>();
        m_line = m_assembled.Ref();
        return *this;
    }
    m_assembled = m_loop.TextWithoutEnding<UTF8>();
    bool ended = !m_loop.Ending().IsEmpty();
    ++m_loop;
    while (!ended && !m_loop.AtEnd()) {
        m_assembled += m_loop.TextWithoutEnding<UTF8>().Ref();
        ended = !m_loop.Ending().IsEmpty();
        ++m_loop;
    }
    m_line = m_assembled.Ref();
    return *this;
}
