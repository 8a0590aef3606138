// Writes the seed corpus of fuzz_oauth_callback into argv[1]: the first byte picks the read
// size, the rest is a request as a browser or a hostile local program might send it.
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string state = "Zq3-x_9AbCdEfGhIjKlMnO";
    const std::vector<std::string> seeds = {
        "\x01GET /callback?state=" + state + "&code=abc%20d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "\xffGET /callback?state=" + state + "&error=access_denied&error_code=E1 HTTP/1.1\r\n\r\n",
        "\x10GET /x/../callback?state=%5Aq3-x_9AbCdEfGhIjKlMnO&code=a&code=b HTTP/1.1\r\n\r\n",
        "\x20POST /callback HTTP/1.1\r\n\r\n",
        "\x02GET  /callback HTTP/1.1\r\n\r\n",
        "\x03GET /callback?state=" + state + "&code=x HTTP/1.1\nHost: x\n\n",
        "\x40GET /callback?state=" + state + "&code=x HTTP/1.1\r\nX: " + std::string(8200, 'p') + "\r\n\r\n",
        "\x05GET /callback?state=" + state + "&error_description=%FF%FE+x HTTP/1.1\r\n\r\n",
    };
    for (std::size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary) << seeds[i];
    return 0;
}
