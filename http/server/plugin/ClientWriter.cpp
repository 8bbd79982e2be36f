#include "http/server/plugin/ClientWriter.h"

#include "core/Buffer.h"
#include "http/server/plugin/HTTPPlugInInterface.h"

void ClientWriter::Receive(ConstData data)
{
    if (!WriteClient(UStringRef<UTF8>(data.m_begin, data.m_end)))
        throw WriteClientError();
}

bool ClientWriter::WriteClient(const UStringRef<UTF8>&)
{
    return true;
}

bool ClientWriter::ReadClient(CopiedUString<UTF8>&, unsigned& count)
{
    count = 0;
    return false;
}

void ClientWriter::SetStatus(unsigned, const UStringRef<UTF8>&) {}

bool HTTPClientWriter::WriteClient(const UStringRef<UTF8>& text)
{
    try {
        ConstBuffer bytes(text.begin(), text.begin() + text.SizeInUnits());
        while (!bytes.AtEnd())
            m_channel.WriteToClient(bytes);
        return true;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool HTTPClientWriter::ReadClient(CopiedUString<UTF8>& buffer, unsigned& count)
{
    count = 0;
    try {
        unsigned char* begin = buffer.begin();
        Buffer window(begin, begin + buffer.SizeInUnits());
        while (window.position == begin && !window.Full()) {
            // The body never reads past its declared length: once it is all in, nothing more will come.
            if (m_channel.Finished()) return false;
            m_channel >> window;
        }
        count = static_cast<unsigned>(window.position - begin);
        return true;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (...) {
        return false;
    }
}

void HTTPClientWriter::CheckForAbort()
{
    m_channel.ThrowOnStopRequest();
}
