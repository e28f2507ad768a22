#!/usr/bin/env python3
"""Writes, for each interface named, `NotImplemented<Interface>`: a class deriving from the
interface as the SDK's header declares it, whose every method (its own and the inherited ones,
IUnknown's excepted) answers E_NOTIMPL. A stand-in object derives from one and overrides only what
the binding calls; `answers(iid)` says which interfaces such an object is.

    not_implemented.py <WebView2.h> <output header> <interface>...
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
METHOD = re.compile(r'virtual\s+(.+?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def read_interfaces(header_text):
    # Only the C++ declarations: the C ones (CINTERFACE) are vtable structs, which INTERFACE
    # does not match.
    text = COMMENT.sub('', header_text)
    interfaces = {}
    for name, base, body in INTERFACE.findall(text):
        methods = []
        for result, method, parameters in METHOD.findall(body):
            parameters = ' '.join(parameters.split())
            methods.append((' '.join(result.split()), method, parameters))
        interfaces[name] = (base, methods)
    return interfaces


def chain(interfaces, name):
    names = []
    while name != 'IUnknown':
        if name not in interfaces:
            sys.exit(f'not_implemented.py: the header declares no interface {name}')
        names.append(name)
        name = interfaces[name][0]
    return list(reversed(names))


def emit(interfaces, wanted):
    out = [
        '// Generated at build time from the SDK\'s WebView2.h by not_implemented.py; not in the',
        '// source tree.',
        '#pragma once',
        '',
        '#include <windows.h>',
        '',
        '#include <WebView2.h>',
        '',
        '#pragma GCC diagnostic push',
        '#pragma GCC diagnostic ignored "-Wunused-parameter"',
        '// COM objects are released through their interfaces, never deleted through them.',
        '#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"',
        '',
        'namespace zentik::webview2_stand_in {',
        '',
        'template <class Interface>',
        'class NotImplemented;',
        '',
    ]
    for name in wanted:
        names = chain(interfaces, name)
        out.append('template <>')
        out.append(f'class NotImplemented<{name}> : public {name} {{')
        out.append(' public:')
        out.append(f'  using Interface = {name};')
        out.append('  static bool answers(REFIID iid) {')
        checks = ' || '.join(f'IsEqualIID(iid, IID_{n})' for n in ['IUnknown'] + names)
        out.append(f'    return {checks};')
        out.append('  }')
        for each in names:
            out.append(f'  // {each}')
            for result, method, parameters in interfaces[each][1]:
                body = 'return E_NOTIMPL;' if result == 'HRESULT' else 'return {};'
                out.append(f'  {result} STDMETHODCALLTYPE {method}({parameters}) override {{ {body} }}')
        out.append('')
        out.append(' protected:')
        out.append('  ~NotImplemented() = default;')
        out.append('};')
        out.append('')
    out += ['}  // namespace zentik::webview2_stand_in', '', '#pragma GCC diagnostic pop', '']
    return '\n'.join(out)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding='utf-8', errors='replace') as header:
        interfaces = read_interfaces(header.read())
    text = emit(interfaces, sys.argv[3:])
    with open(sys.argv[2], 'w', encoding='utf-8') as output:
        output.write(text)


if __name__ == '__main__':
    main()
