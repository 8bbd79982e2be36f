/*
 * Decodes in pieces of at most 80 bytes; m_decoder persists between calls, so a group may span
 * lines.
 */
#include "formats/Base64DecodingDataMaker.h"

#include "core/Buffer.h"

void Base64DecodingDataMaker::Start(uint64_t)
{
    m_decoder = Base64Decoder();
    m_out->Start();
}

void Base64DecodingDataMaker::Receive(ConstData text)
{
    ConstBuffer in(text);
    while (!in.AtEnd()) {
        BufferOfSize<pieceSize> piece;
        m_decoder(in, static_cast<Buffer&>(piece));
        // Input may yield no bytes yet, for example white space alone.
        if (piece.FilledLength())
            m_out->Receive(piece.Filled());
    }
}

void Base64DecodingDataMaker::ReceiveEnd(uint64_t) { m_out->ReceiveEnd(); }
