/*
 * Walks and compares encoded paths in place, one component at a time. FindSlash and
 * URLPathComponent::Scan set the bounds of a component, URLPathLoop moves from one to the next,
 * and path equality and the lookup functions are built on that loop. Components and loops only
 * point into the path's text, which must stay alive and unchanged while they are in use.
 */
#include "formats/URLPath.h"

namespace {

const unsigned char* FindSlash(const unsigned char* p, const unsigned char* end)
{
    while (p < end && *p != '/')
        ++p;
    return p;
}

// These need static storage because the two constants below only point at them; the lengths used
// there leave out the terminating null.
const unsigned char dotText[] = ".";
const unsigned char dotDotText[] = "..";

}  // namespace

const URLPathComponent URLPathComponent::dot(dotText, dotText + 1);
const URLPathComponent URLPathComponent::dotDot(dotDotText, dotDotText + 2);

// Drops one slash at most: "//a" gives "/a", whose first component is empty.
UStringRef<UTF8> URLPath::RelativePart() const
{
    const unsigned char* e = begin + Length();
    return UStringRef<UTF8>(IsAbsolute() ? begin + 1 : begin, e);
}

// "a;x?y" has the name "a" and the parameters ";x?y". Slashes are not looked for, so the caller
// passes a single component. parametersEnd is the end of the component even without parameters,
// and URLPathLoop relies on that to step forward.
void URLPathComponent::Scan(ConstData bytes)
{
    const unsigned char* p = bytes.begin();
    const unsigned char* e = bytes.end();
    nameBegin = p;
    while (p < e && *p != ';' && *p != '?')
        ++p;
    nameEnd = p;
    parametersBegin = p;
    parametersEnd = e;
}

bool operator==(const URLPathComponent& a, const URLPathComponent& b)
{
    return a.Name() == b.Name() && a.Parameters() == b.Parameters();
}

URLPathLoop::URLPathLoop(const URLPath& path, AtStartTag)
{
    const UStringRef<UTF8> relative = path.RelativePart();
    begin = relative.begin();
    end = relative.begin() + relative.SizeInUnits();
    // The paths "" and "/" have no component at all, while "a/" has two: "a" and an empty one.
    finished = begin == end;
    if (!finished)
        current = URLPathComponent(begin, FindSlash(begin, end));
}

URLPathLoop::URLPathLoop(const URLPath& path, AtEndTag)
{
    const UStringRef<UTF8> relative = path.RelativePart();
    begin = relative.begin();
    end = relative.begin() + relative.SizeInUnits();
    finished = begin == end;
    if (!finished) {
        const unsigned char* p = end;
        while (p > begin && p[-1] != '/')
            --p;
        current = URLPathComponent(p, end);
    }
}

URLPathLoop& URLPathLoop::operator++()
{
    if (finished)
        return *this;
    // While below end, parametersEnd points at a slash. If that slash is the last byte, the step
    // yields the empty final component.
    if (current.parametersEnd < end) {
        const unsigned char* start = current.parametersEnd + 1;
        current = URLPathComponent(start, FindSlash(start, end));
    } else {
        // current keeps the last component, and from here on neither ++ nor -- moves the loop.
        finished = true;
    }
    return *this;
}

URLPathLoop& URLPathLoop::operator--()
{
    if (finished)
        return *this;
    if (current.nameBegin > begin) {
        const unsigned char* slash = current.nameBegin - 1;
        const unsigned char* p = slash;
        while (p > begin && p[-1] != '/')
            --p;
        current = URLPathComponent(p, slash);
    } else {
        finished = true;
    }
    return *this;
}

// Compares positions, not text: two running loops are equal only at the same address, and any two
// finished loops are equal.
bool operator==(const URLPathLoop& a, const URLPathLoop& b)
{
    if (!a.finished)
        return !b.finished && a.current.nameBegin == b.current.nameBegin;
    return b.finished;
}

bool operator==(const URLPath& a, const URLPath& b)
{
    if (a.UText() == b.UText())
        return true;
    if (a.IsAbsolute() != b.IsAbsolute())
        return false;
    URLPathLoop p(a, URLPathLoop::AtStart);
    URLPathLoop q(b, URLPathLoop::AtStart);
    while (!p.finished && !q.finished) {
        if (p.current != q.current)
            return false;
        ++p;
        ++q;
    }
    return p.finished && q.finished;
}

URLPathComponent FirstComponent(const URLPath& path)
{
    URLPathLoop loop(path, URLPathLoop::AtStart);
    if (loop.finished)
        throw NoSuchURLPathComponent();
    return loop.current;
}

URLPathComponent LastComponent(const URLPath& path)
{
    URLPathLoop loop(path, URLPathLoop::AtEnd);
    if (loop.finished)
        throw NoSuchURLPathComponent();
    return loop.current;
}

// Counts from 0: "a/b" has components 0 and 1, and for 2 the loop is finished.
bool HasPathComponent(unsigned n, const URLPath& path)
{
    URLPathLoop loop(path, URLPathLoop::AtStart);
    for (unsigned i = 0; i < n && !loop.finished; ++i)
        ++loop;
    return !loop.finished;
}

URLPathComponent PathComponent(unsigned n, const URLPath& path)
{
    URLPathLoop loop(path, URLPathLoop::AtStart);
    for (unsigned i = 0; i < n && !loop.finished; ++i)
        ++loop;
    if (loop.finished)
        throw NoSuchURLPathComponent();
    return loop.current;
}
