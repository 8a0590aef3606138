// Writes a seed corpus of .env files into the directory given as argv[1].
#include <fstream>
#include <string>

// Writes each literal to its own file, from seed0 upward. The texts cover quoting, export,
// comments, a byte order mark with CRLF line ends, variable references, a value across two lines
// and a quote left open.
int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const char* seeds[] = {
        "TOBREL_A=1\nTOBREL_B='a$B'\nTOBREL_C=\"a\\nb\"\n",
        "export TOBREL_X=1\nexport=2\n# comment\n\n",
        "\xEF\xBB\xBFTOBREL_A=x#y\r\nTOBREL_B=x #y\r\n",
        "BASE=u\nTOBREL_URL=${BASE}/v\nTOBREL_H=$HOME-$TOBREL_SET\n",
        "TOBREL_A=\"l1\nl2\"\nTOBREL_B=2\n",
        "TOBREL_A=b c\n",
        "TOBREL_A='open\n",
        "TOBREL_SET=y\nWEBKIT_DISABLE_DMABUF_RENDERER=0\n",
    };
    int i = 0;
    for (const char* s : seeds)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i++)) << s;
    return 0;
}
