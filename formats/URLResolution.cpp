/*
 * Resolves URL references against a base and builds small URL edits on top of that. In every
 * operator+ the left operand is the reference and the right one the base. The Add functions turn a
 * name into a relative URL and resolve it, while the functions that pop or replace components take
 * a path apart with URLPathLoop and add the pieces to a URLPathBuilder again.
 */
#include "formats/URLResolution.h"

#include "formats/URLDotSegments.h"

URL operator+(const URL& reference, const URL& base) { return URLInfo(reference) + URLInfo(base); }

// url is the reference here and is replaced by the resolved result; base is not appended to it.
URL& operator+=(URL& url, const URL& base)
{
    url = url + base;
    return url;
}

URL operator+(const URLInfo& r, const URLInfo& b)
{
    URLBuilder result;
    if (r.HasScheme()) {
        result.Scheme(r.Scheme());
        if (r.HasAuthority())
            result.Authority(r.Authority());
        if (r.HasPath())
            result.Path(RemoveDotSegments(r.Path()).UText());
        if (r.HasQuery())
            result.Query(r.Query());
    } else if (r.HasAuthority()) {
        result.Authority(r.Authority());
        if (r.HasPath())
            result.Path(RemoveDotSegments(r.Path()).UText());
        if (r.HasQuery())
            result.Query(r.Query());
        if (b.HasScheme())
            result.Scheme(b.Scheme());
    } else {
        if (r.HasPath()) {
            if (r.Path().IsAbsolute())
                result.Path(RemoveDotSegments(r.Path()).UText());
            else
                result.Path(RemoveDotSegments(MergePaths(b, r)).UText());
            if (r.HasQuery())
                result.Query(r.Query());
        } else {
            if (b.HasPath())
                result.Path(b.Path().UText());
            if (r.HasQuery())
                result.Query(r.Query());
            else if (b.HasQuery())
                result.Query(b.Query());
        }
        if (b.HasAuthority())
            result.Authority(b.Authority());
        if (b.HasScheme())
            result.Scheme(b.Scheme());
    }
    // The base's fragment is not carried over in any of the cases.
    if (r.HasFragment())
        result.Fragment(r.Fragment());
    return result.Finish();
}

// Keeps the base path up to and including its last slash: "/a/b" with "c" gives "/a/c". A base
// with an authority but no path supplies "/", so that the result does not run into the host. The
// joined text is new, so the result has to own it.
CopiedURLPath MergePaths(const URLInfo& base, const URLInfo& reference)
{
    const UStringRef<UTF8> referencePath = reference.HasPath() ? reference.Path().UText() : UStringRef<UTF8>();
    CopiedUString<UTF8> merged;
    if (base.HasAuthority() && !base.HasPath()) {
        merged = U8("/");
    } else if (base.HasPath()) {
        const URLPath path = base.Path();
        const unsigned char* p = path.begin + path.Length();
        while (p > path.begin && p[-1] != '/')
            --p;
        merged = UStringRef<UTF8>(path.begin, p);
    }
    merged += referencePath;
    return CopiedURLPath(merged.Ref());
}

URL MakeRelativeURLFromFileName(const UStringRef<UTF8>& name) { return URLBuilder().Path().Add(name).End().Finish(); }

URL MakeRelativeURLFromDirectoryName(const UStringRef<UTF8>& name)
{
    // The empty second name adds the trailing slash, so a later reference resolved against this
    // directory lands inside it.
    return URLBuilder().Path().Add(name).Add(UStringRef<UTF8>()).End().Finish();
}

URL AddFileName(const URL& base, const UStringRef<UTF8>& name) { return MakeRelativeURLFromFileName(name) + base; }

URL AddFileName(const URLInfo& base, const UStringRef<UTF8>& name)
{
    // Held in a local because the URLInfo made from it only points into its text.
    const URL reference = MakeRelativeURLFromFileName(name);
    return URLInfo(reference) + base;
}

URL AddDirectoryName(const URL& base, const UStringRef<UTF8>& name)
{
    return MakeRelativeURLFromDirectoryName(name) + base;
}

URL AddDirectoryName(const URLInfo& base, const UStringRef<UTF8>& name)
{
    const URL reference = MakeRelativeURLFromDirectoryName(name);
    return URLInfo(reference) + base;
}

URL MakeURLHttpsIfRequested(const URL& url, bool https)
{
    // Without the request the URL keeps whatever scheme it has.
    if (!https)
        return url;
    return URLBuilder(url).Scheme(U8("https")).Finish();
}

URL MakeURLHttp(const URL& url) { return URLBuilder(url).Scheme(U8("http")).Finish(); }

namespace {

// Adds every component but the last to the path builder.
void AddAllButLast(URLPathBuilder& out, const URLPath& path)
{
    URLPathLoop loop(path, URLPathLoop::AtStart);
    while (!loop.finished) {
        out.Add(loop.current.UText());
        ++loop;
        if (loop.finished)
            break;
        ++loop;
        if (loop.finished)
            break;
        // Looks two steps ahead and returns one, since a finished loop cannot step back. For
        // "a/b/c" the first pass adds "a", reaches "c" and returns to "b"; the second adds "b",
        // runs past "c" and stops.
        --loop;
    }
}

}  // namespace

CopiedURLPath PopLastComponent(const URLPath& path)
{
    URLPathBuilder out;
    AddAllButLast(out, path);
    return CopiedURLPath(out.Result());
}

URL PopLastPathComponent(const URL& url)
{
    URLBuilder builder(url);
    URLPathBuilder paths = builder.Path();
    // The copy must come before Reset, because Result() is only a view of the text that Reset
    // replaces.
    const CopiedURLPath old(paths.Result());
    paths.Reset();
    AddAllButLast(paths, old);
    paths.End();
    return builder.Finish();
}

void ReplacePathComonents(URLBuilder& builder, const URLPathComponent& from, const URLPathComponent& to)
{
    URLPathBuilder paths = builder.Path();
    const CopiedURLPath old(paths.Result());
    paths.Reset();
    // Replaces each match, not just the first. The comparison decodes escapes in names, and
    // components added again keep their escapes because the PChar set holds "%".
    for (URLPathLoop loop(old, URLPathLoop::AtStart); !loop.finished; ++loop)
        paths.Add(loop.current == from ? to.UText() : loop.current.UText());
    paths.End();
}

CopiedURLPath ReplacePathComponent(const URLPath& path, const URLPathComponent& from, const URLPathComponent& to)
{
    URLBuilder builder{URL(path.UText())};
    ReplacePathComonents(builder, from, to);
    // The copy is made while the temporary path builder that Result() points into still exists.
    return CopiedURLPath(builder.Path().Result());
}

URL ReplacePathComponent(const URL& url, const URLPathComponent& from, const URLPathComponent& to)
{
    URLBuilder builder(url);
    ReplacePathComonents(builder, from, to);
    return builder.Finish();
}
