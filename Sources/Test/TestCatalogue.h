#pragma once

class TestController;

// Makes the runner know every test class by its test type id.
void registerTestCases(TestController* runner);
