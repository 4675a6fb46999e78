# busybox archives and file walks: a gzip round trip, tar create and extract, find, xargs.
rm -rf arch && mkdir arch && cd arch
mkdir -p tree/a/b tree/c
for i in 1 2 3; do seq 1 $((i * 200)) >tree/a/n$i; done
echo small >tree/c/s.txt
printf 'x\ny\n' >tree/a/b/deep.txt
# part gzip
gzip -c tree/a/n3 >n3.gz
wc -c <n3.gz
gunzip -c n3.gz | cmp - tree/a/n3 && echo "gzip round trip agrees"
cp tree/a/n2 copy && gzip copy && ls copy* && gunzip copy.gz && cmp copy tree/a/n2 && echo "gzip in place agrees"
# part tar
tar cf t.tar tree
tar tf t.tar | sort
mkdir out && tar xf t.tar -C out
tar cf - -C tree a | gzip -c >t.tgz && mkdir out2 && gunzip -c t.tgz | tar xf - -C out2
find out -type f | sort | xargs md5sum
find out2 -name 'n*' | sort
# part walks
find tree -type d | sort
find tree -name '*.txt' | sort | xargs md5sum
find tree -type f | sort | xargs -n 2 echo pair:
echo a b c d e | xargs -n 2
# every part ends
cd .. && rm -rf arch
