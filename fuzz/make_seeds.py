#!/usr/bin/env python3
# Writes the seed corpora fuzz/corpus/<target>/ from the tests' fixture
# texts (string literals of the test tables) and the example installation.
# usage: python3 fuzz/make_seeds.py
import hashlib, os, re
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
lit = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
def cdecode(s):
    out = bytearray(); i = 0
    while i < len(s):
        c = s[i]
        if c != '\\': out += c.encode('latin-1', 'replace'); i += 1; continue
        n = s[i+1]; i += 2
        m = {'n':10,'t':9,'r':13,'v':11,'f':12,'a':7,'b':8,'0':0,'\\':92,'"':34,"'":39,'?':63}
        if n == 'x':
            h = re.match(r'[0-9a-fA-F]+', s[i:]).group(0); out.append(int(h,16)&255); i += len(h)
        elif n in '01234567':
            o = re.match(r'[0-7]{1,3}', s[i-1:]).group(0); out.append(int(o,8)&255); i += len(o)-1
        else: out.append(m.get(n, ord(n)))
    return bytes(out)
def literals(path, joined=True):
    text = open(os.path.join(root, path), encoding='latin-1').read()
    text = re.sub(r'//[^\n]*', '', text)
    res = []
    if joined:
        # adjacent literals form one text
        for m in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', text):
            res.append(b''.join(cdecode(x) for x in lit.findall(m.group(0))))
    return res
def write(target, blobs):
    d = os.path.join(root, 'fuzz/corpus', target); os.makedirs(d, exist_ok=True)
    n = 0
    for b in blobs:
        if b is None: continue
        name = hashlib.sha1(b).hexdigest()[:16]
        open(os.path.join(d, name), 'wb').write(b); n += 1
    print(target, n)
def files(paths):
    return [open(os.path.join(root,p),'rb').read() for p in paths]
tok = [b for b in literals('tests/env/test_tokenizer.cpp') if len(b) > 1 and len(b) < 600]
write('tokenizer', tok)
envs = [b for b in literals('tests/env/test_runner.cpp') + literals('tests/env/test_sybasecmds.cpp') if b'\n' in b]
envs += files(['examples/install/share/pcb/text/env', 'examples/install/share/local/pcb/env'])
write('envfile', envs)
cat = [b for b in literals('tests/fileops/test_catalogue.cpp') if b':' in b and b'\n' in b]
cat += files(['examples/install/share/pcb/text/fileops.txt'])
write('catalogue', cat)
units = [b for b in literals('tests/units/test_aliases.cpp') if b'\n' in b]
units += files(['examples/install/share/local/pcb/UNITS'])
write('units', units)
q = [b for b in literals('tests/api/test_normalize.cpp') + literals('tests/startup/test_end_to_end.cpp') + literals('tests/units/test_convert.cpp')
     if 0 < len(b) <= 60 and re.match(rb'^\s*[-+.0-9]', b)]
write('normalize', q)
text = open(os.path.join(root,'tests/path/test_glob.cpp'), encoding='latin-1').read()
pairs = re.findall(r'\{("(?:[^"\\]|\\.)*"), ("(?:[^"\\]|\\.)*"), [01]\}', text)
write('glob', [cdecode(p[1:-1]) + b'\n' + cdecode(n[1:-1]) for n, p in pairs])
